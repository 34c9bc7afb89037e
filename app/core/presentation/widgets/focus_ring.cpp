/*
 * Strokes an unfilled rounded rectangle in the widget's primary colour, between a save and a
 * restore of the painter.
 */
#include "core/presentation/widgets/focus_ring.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>
#include <QPen>

namespace tovrin {

void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& ring, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(widgetColorTokens(widget).primary, 2);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the rectangle, so one pixel falls outside it and needs room within
    // the clip.
    painter.drawRoundedRect(ring, radius, radius);
    painter.restore();
}

} // namespace tovrin
