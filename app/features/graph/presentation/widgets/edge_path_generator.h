#pragma once

#include "features/graph/presentation/state/node_input.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>

namespace tovrin {

// The lines of the graph's edges: straight runs and rounded elbows from a parent into its children.
class EdgePathGenerator {
public:
    // The theme's edge colour.
    static constexpr QRgb kEdgeColor = 0xFF8D8D8D;

    // The line of one edge through its points, from the parent's side to the child's: two points are a
    // straight run (14 above them), three an elbow that leaves the parent at its right, runs down a
    // trunk 50 to its right and turns into the child (the middle point is not used), any other number
    // a polyline through them.
    static QPainterPath buildEdgePath(const NodeInput& parent, const NodeInput& child, const QList<QPointF>& points,
                                      const QPen& edgeStyle);
    // A pen that strokes lines 1 wide in the colour; edges are never filled.
    static QPen buildEdgeStyle(const QColor& color);
};

} // namespace tovrin
