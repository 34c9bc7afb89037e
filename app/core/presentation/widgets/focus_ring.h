#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace tovrin {

// Shows where the keyboard is: a rounded ring along `ring`, two pixels of `widget`'s accent colour whatever
// the painter's scale. The painter's pen, brush and hints are left as they were.
void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& ring, qreal radius);

} // namespace tovrin
