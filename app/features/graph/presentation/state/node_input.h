#pragma once

#include "features/graph/presentation/state/node_map.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace tovrin {

// What the layered graph view needs of one node to lay the tree out: its id, its size in logical
// pixels and its outgoing edges, one per relation in relation order, each naming the child's id.
struct NodeInput {
    QString id;
    QSizeF size;
    QStringList childIds;

    bool operator==(const NodeInput&) const = default;
};

// Every node is this high; this is also the narrowest a node gets.
inline constexpr qreal kNodeInputHeight = 117;
inline constexpr qreal kNodeInputMinimumWidth = 100;
// The room at the right of a childless node (not a part) in which its view places the plus button.
inline constexpr qreal kNodeInputPlusButtonRoom = 40;

// One input per node in map order, each at the minimum size (plus the plus-button room where it
// applies): the shape of the tree without measuring any text. The graph view sizes the nodes to their
// texts itself.
QList<NodeInput> minimumNodeInputs(const NodeMap& nodes);

} // namespace tovrin
