#include "core/presentation/widgets/elevation_shadow.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {

void paintElevationShadow(QPainter& painter, const QRectF& panel, qreal cornerRadius, int elevation,
                          const QColor& shadowColor) {
    if (elevation <= 0 || panel.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF dropped = panel.translated(0, elevation / 3.0);
    // Each ring adds a little darkness, so the shadow is densest at the panel's edge and fades outwards.
    QColor ring = shadowColor;
    ring.setAlphaF(std::min<qreal>(1.0, shadowColor.alphaF() * 0.7));
    for (int i = elevation; i >= 1; --i) {
        QPainterPath outer;
        outer.addRoundedRect(dropped.adjusted(-i, -i, i, i), cornerRadius + i, cornerRadius + i);
        QPainterPath inner;
        inner.addRoundedRect(panel, cornerRadius, cornerRadius);
        painter.fillPath(outer.subtracted(inner), ring);
    }
    painter.restore();
}

} // namespace tovrin
