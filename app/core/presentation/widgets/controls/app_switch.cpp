/*
 * Paints a pill switch on top of the shared toggle behaviour: track first, then the keyboard focus
 * ring, then the knob. Track colour and knob position both come from the base class's progress, so
 * they move in step. Theme colours are fetched at each use, not stored.
 */
#include "core/presentation/widgets/controls/app_switch.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>

namespace tovrin {

namespace {

constexpr int kAppSwitchWidth = 44;
constexpr int kAppSwitchHeight = 24;
constexpr qreal kAppSwitchKnob = 18;

} // namespace

AppSwitch::AppSwitch(bool value, std::function<void(bool)> onChanged, QColor activeColor, QWidget* parent)
    : AnimatedToggle(value, std::move(onChanged), QSize(kAppSwitchWidth, kAppSwitchHeight), kAppSwitchKnob, parent),
      m_activeColor(std::move(activeColor)) {
    setObjectName(QStringLiteral("appSwitch"));
}

QColor AppSwitch::trackColor() const {
    // Halfway through the move the track is an even mix of the inactive and active colours.
    return mix(widgetColorTokens(this).controlInactive, m_activeColor, progress());
}

void AppSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const QRectF track(0, 0, kAppSwitchWidth, kAppSwitchHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor());
    painter.drawRoundedRect(track, kAppSwitchHeight / 2.0, kAppSwitchHeight / 2.0);
    if (showsFocus()) {
        painter.setPen(QPen(widgetColorTokens(this).textPrimary, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Half of the 1.5 pen width is taken off each side and off the radius (12 becomes 11.25),
        // so the ring stays inside the track and follows its curve.
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), kAppSwitchHeight / 2.0 - 0.75,
                                kAppSwitchHeight / 2.0 - 0.75);
        // Without this the knob would be outlined in the focus colour.
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knobRect());
}

} // namespace tovrin
