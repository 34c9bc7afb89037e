#pragma once

#include <QPushButton>

#include <functional>

namespace tovrin {

// "Add parameter" with a plus icon, below the parameter list of the performance tab.
class PerformanceAddParameterButtonWidget final : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit PerformanceAddParameterButtonWidget(std::function<void()> onTap, QWidget* parent = nullptr);
};

} // namespace tovrin
