#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tovrin {

// Paints the soft shadow of a raised rounded panel: `elevation` thin rings of a faint colour around
// it, dropped a little, so the panel reads as lifted off a page of the same colour.
void paintElevationShadow(QPainter& painter, const QRectF& panel, qreal cornerRadius, int elevation,
                          const QColor& shadowColor);

} // namespace tovrin
