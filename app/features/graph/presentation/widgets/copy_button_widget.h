#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

namespace tovrin {

// The confirming button of the copy dialog.
class CopyButtonWidget final : public InkButton {
    Q_OBJECT
public:
    explicit CopyButtonWidget(std::function<void()> onTap, QWidget* parent = nullptr);
};

} // namespace tovrin
