/*
 * Paints an outlined switch whose track, knob and check mark all follow the base class's progress.
 * The track is drawn first, the knob over it, and the check mark last, centred on the knob and
 * fading in as it moves. Clicks, focus and the animation itself are handled by the base class.
 */
#include "core/presentation/widgets/controls/filter_switch.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>

namespace tovrin {

namespace {

constexpr int kFilterSwitchWidth = 48;
constexpr int kFilterSwitchHeight = 28;
constexpr qreal kFilterSwitchKnob = 20;
constexpr qreal kCheck = 16;

} // namespace

FilterSwitch::FilterSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : AnimatedToggle(value, std::move(onChanged), QSize(kFilterSwitchWidth, kFilterSwitchHeight), kFilterSwitchKnob,
                     parent) {
    setObjectName(QStringLiteral("filterSwitch"));
}

void FilterSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) {
        painter.setOpacity(0.5);
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    const qreal t = progress();
    // Moved in by half a pixel so the 1-pixel outline falls inside the widget; the track becomes
    // 47×27, with a radius of 13.5.
    const QRectF track = QRectF(0, 0, kFilterSwitchWidth, kFilterSwitchHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    // Keyboard focus thickens the outline instead of adding a separate ring.
    painter.setPen(QPen(tokens.textPrimary, showsFocus() ? 2 : 1));
    painter.setBrush(mix(tokens.surfaceSubtle, tokens.primary, t));
    painter.drawRoundedRect(track, radius, radius);

    const QRectF knob = knobRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(tokens.textPrimary, tokens.surface, t));
    painter.drawEllipse(knob);
    // Fully off, the check mark would be invisible, so the icon is not rendered.
    if (t > 0) {
        // Multiplied so the dimming of a disabled switch is kept: 0.5 at halfway gives 0.25.
        painter.setOpacity(painter.opacity() * t);
        // Placed from the knob's centre, so it travels along: with the knob at (24, 4) the mark
        // starts at (26, 6).
        const QRectF check(knob.center() - QPointF(kCheck / 2, kCheck / 2), QSizeF(kCheck, kCheck));
        SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/check.svg"), check, tokens.primary);
    }
}

} // namespace tovrin
