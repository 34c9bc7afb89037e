#pragma once

#include "features/graph/presentation/state/node_map.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovrin {

// What the layered graph view needs of one node to lay the tree out: its id, its size in logical
// pixels and its outgoing edges, one per relation in relation order, each naming the child's id.
struct NodeInput {
    QString id;
    QSizeF size;
    QStringList childIds;

    bool operator==(const NodeInput&) const = default;
};

// Turns nodes into layout inputs, one per node in map order. The graph view's sizer measures the
// nodes' texts; the state only hands the nodes over.
using NodeInputConverter = std::function<QList<NodeInput>(const NodeMap&)>;

} // namespace tovrin
