#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

namespace tovrin {

// The confirming button of the duplicate dialog.
class DuplicateButtonWidget final : public InkButton {
    Q_OBJECT
public:
    explicit DuplicateButtonWidget(std::function<void()> onTap, QWidget* parent = nullptr);
};

} // namespace tovrin
