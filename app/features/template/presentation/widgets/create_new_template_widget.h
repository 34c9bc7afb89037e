#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

#include <functional>

namespace tovrin {

// The button under the templates list: a plus and "create new template".
class CreateNewTemplateWidget final : public InkButton {
    Q_OBJECT
public:
    explicit CreateNewTemplateWidget(std::function<void()> onCreate, QWidget* parent = nullptr);
};

} // namespace tovrin
