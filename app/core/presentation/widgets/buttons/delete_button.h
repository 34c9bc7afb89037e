#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

namespace tovrin {

// The filled red "yes, delete" button of confirmations.
class DeleteButton final : public InkButton {
    Q_OBJECT
public:
    explicit DeleteButton(std::function<void()> onTap, QWidget* parent = nullptr);
};

} // namespace tovrin
