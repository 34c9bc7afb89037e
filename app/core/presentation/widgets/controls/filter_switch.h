#pragma once

#include "core/presentation/widgets/controls/animated_toggle.h"

#include <functional>

namespace tovrin {

// The outlined 48×28 switch of filters: a 20×20 knob that carries a check mark when on.
class FilterSwitch final : public AnimatedToggle {
    Q_OBJECT
public:
    FilterSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tovrin
