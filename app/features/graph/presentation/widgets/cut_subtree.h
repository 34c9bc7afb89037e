#pragma once

#include "features/graph/presentation/state/node_map.h"

#include <QSet>
#include <QString>

#include <optional>

namespace tovrin {

// Whether nodeId is the cut node or lies below it in the loaded tree. Nothing cut → false. The walk
// goes depth first over the child relations and visits each node once, so relations that form a
// cycle (possible after peers' concurrent moves) still end it.
bool isNodeInCutSubtree(const NodeMap& nodes, const std::optional<QString>& cutNodeId, const QString& nodeId);

// The cut node and every node below it in the tree, found with the same walk; empty when nothing is
// cut. One walk answers isNodeInCutSubtree for all the nodes of a view at once.
QSet<QString> cutSubtreeIds(const NodeMap& nodes, const std::optional<QString>& cutNodeId);

// The id of the first node, in map order, with a child relation to nodeId; "" when none has one.
QString parentIdInTree(const NodeMap& nodes, const QString& nodeId);

} // namespace tovrin
