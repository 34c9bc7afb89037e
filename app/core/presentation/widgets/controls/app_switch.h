#pragma once

#include "core/presentation/widgets/controls/animated_toggle.h"

#include <QColor>

#include <functional>

namespace tovrin {

// A 44×24 pill switch with an 18×18 white knob whose track takes the active colour when on.
class AppSwitch final : public AnimatedToggle {
    Q_OBJECT
public:
    AppSwitch(bool value, std::function<void(bool)> onChanged, QColor activeColor, QWidget* parent = nullptr);

    QColor activeColor() const { return m_activeColor; }
    QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_activeColor;
};

} // namespace tovrin
