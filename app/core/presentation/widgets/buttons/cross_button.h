#pragma once

#include "core/presentation/widgets/buttons/svg_icon_button.h"

namespace tovrin {

// The x button of dialogs and sheets: closes the one it is in without a result; outside one it only
// emits closeRequested.
class CrossButton final : public SvgIconButton {
    Q_OBJECT
public:
    explicit CrossButton(QWidget* parent = nullptr);

Q_SIGNALS:
    void closeRequested();
};

} // namespace tovrin
