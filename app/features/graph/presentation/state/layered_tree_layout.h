#pragma once

#include "features/graph/presentation/state/node_input.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tovrin {

// The space around each node's cell and between the anchors of edges that meet one node, in logical
// pixels.
struct LayeredLayoutConfig {
    qreal paddingLeft = 50;
    qreal paddingTop = 24;
    qreal paddingRight = 50;
    qreal paddingBottom = 0;
    qreal anchorSpacing = 5;

    bool operator==(const LayeredLayoutConfig&) const = default;
};

// One drawn edge: indexes into the layout's inputs and the edge's points from the parent's side to the
// child's side, two for a straight run and three for a run with one bend (the middle point is the bend).
struct LaidOutEdge {
    qsizetype parent = -1;
    qsizetype child = -1;
    QList<QPointF> points;

    bool operator==(const LaidOutEdge&) const = default;
};

// Lays a tree out in layers from left to right: a node's children stand in the next column, the first
// child level with its parent and each further one below the subtree of the one before, so every
// subtree takes one band of rows. Runs in time linear in nodes and edges, without recursion, so deep
// chains and wide fans of many thousands of nodes lay out at once.
//
// The layout relies on a tree but never on being given one: an edge to an unknown id, a second parent
// and a back edge of a cycle are left out (each node is placed and drawn exactly once), and nodes that
// no root reaches (a cycle from a peer) start trees of their own, in input order.
class LayeredTreeLayout {
public:
    struct Result {
        // Per input, in input order: the node's box, of the input's size, in graph coordinates.
        QList<QRectF> nodeRects;
        // The tree edges, parents in input order and each parent's children in edge order.
        QList<LaidOutEdge> edges;
        // The whole graph, the cells' padding included; empty without inputs.
        QSizeF size;
    };

    // The points, as the edge painter reads them (it draws straight runs 14 above their points and
    // elbows from the parent's right side at its first point's y less 48.5, into the child at its last
    // point's y less 15), put so that every line meets the boxes at their middles (46 below a node's
    // top):
    // - the first child stands level with its parent: a straight run from (parent's right, parent's
    //   top + 60) to (child's left, child's top + 60);
    // - every further child is an elbow through (parent's left + parent's width / 2, parent's top +
    //   94.5 + k · anchorSpacing), the bend (parent's right + 50, child's top + 61) and (child's left - 1,
    //   child's top + 61), where k = 1, 2, … counts the elbows of the parent, so their starts lie
    //   anchorSpacing apart below the straight run, k held at most kMaxAnchorSteps (the box's lower half).
    static constexpr qreal kStraightAnchorY = 60;
    static constexpr qreal kBendStartAnchorY = 94.5;
    static constexpr qreal kBendEndAnchorY = 61;
    static constexpr int kMaxAnchorSteps = 4;

    static Result layOut(const QList<NodeInput>& inputs, const LayeredLayoutConfig& config = {});
};

} // namespace tovrin
