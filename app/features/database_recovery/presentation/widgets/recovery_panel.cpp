/*
 * Paints a rounded, bordered box from the theme's colour tokens, read afresh at each paint; a
 * colour passed to a setter takes the place of its token and schedules a repaint.
 */
#include "features/database_recovery/presentation/widgets/recovery_panel.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {

RecoveryPanel::RecoveryPanel(QWidget* parent) : QWidget(parent) {}

void RecoveryPanel::setBorderColor(const QColor& color) {
    m_border = color;
    update();
}

void RecoveryPanel::setFillColor(const QColor& color) {
    m_fill = color;
    update();
}

void RecoveryPanel::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1-pixel pen covers whole pixels and nothing is clipped: a
    // 100-wide panel strokes along 0.5 and 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(shape, m_fill.value_or(tokens.surface));
    painter.setPen(QPen(m_border.value_or(tokens.borderLight), 1));
    painter.drawPath(shape);
}

} // namespace tovrin
