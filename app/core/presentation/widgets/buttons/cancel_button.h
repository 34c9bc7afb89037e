#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

namespace tovrin {

// The outlined "cancel" button: closes the dialog or sheet it is in without a result; outside one it
// only emits closeRequested.
class CancelButton final : public InkButton {
    Q_OBJECT
public:
    explicit CancelButton(QWidget* parent = nullptr);

Q_SIGNALS:
    void closeRequested();
};

} // namespace tovrin
