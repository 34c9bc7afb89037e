#include "features/graph/presentation/widgets/edge_path_generator.h"

namespace tovrin {

namespace {

// Straight runs are drawn this far above their points, level with the boxes' middles.
constexpr qreal kStraightRise = 14;
// The elbow's trunk stands this far right of the parent; its curves turn over the same distance.
constexpr qreal kTrunkOffset = 50;

QPainterPath straightEdge(const QList<QPointF>& points) {
    QPainterPath path(QPointF(points[0].x(), points[0].y() - kStraightRise));
    path.lineTo(points[1].x(), points[1].y() - kStraightRise);
    return path;
}

QPainterPath curvedEdge(const NodeInput& parent, const QList<QPointF>& points) {
    const qreal w = parent.size.width();
    const qreal h = parent.size.height();
    const qreal x0 = points[0].x() + w / 2;
    const qreal y0 = points[0].y() - h / 2 + 24 - kStraightRise;
    const qreal x1 = x0 + kTrunkOffset;
    const qreal y2 = points[2].y() - 15;
    QPainterPath path(QPointF(x0, y0));
    path.quadTo(x1, y0, x1, y0 + kTrunkOffset);
    path.lineTo(x1, y2 - kTrunkOffset);
    path.quadTo(x1, y2, x0 + 2 * kTrunkOffset, y2);
    path.lineTo(points[2].x() + 1, y2);
    // A closing path would otherwise draw a line back to the start.
    path.moveTo(points[2].x() + 1, y2);
    return path;
}

QPainterPath polyline(const QList<QPointF>& points) {
    QPainterPath path;
    if (points.isEmpty()) {
        return path;
    }
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i) {
        path.lineTo(points[i]);
    }
    return path;
}

} // namespace

QPainterPath EdgePathGenerator::buildEdgePath(const NodeInput& parent, const NodeInput& /*child*/,
                                              const QList<QPointF>& points, const QPen& /*edgeStyle*/) {
    switch (points.size()) {
    case 2:
        return straightEdge(points);
    case 3:
        return curvedEdge(parent, points);
    default:
        return polyline(points);
    }
}

QPen EdgePathGenerator::buildEdgeStyle(const QColor& color) {
    QPen pen(color);
    pen.setWidthF(1);
    pen.setStyle(Qt::SolidLine);
    return pen;
}

} // namespace tovrin
