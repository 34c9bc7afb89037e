/*
 * Answers questions about ancestry from the child relations of a node map: what lies below a cut
 * node, and which node is the parent of another.
 */
#include "features/graph/presentation/widgets/cut_subtree.h"

#include <QList>
#include <QSet>

namespace tovrin {

bool isNodeInCutSubtree(const NodeMap& nodes, const std::optional<QString>& cutNodeId, const QString& nodeId) {
    // Walks the whole subtree on each call, so for many nodes fetch the set once.
    return cutSubtreeIds(nodes, cutNodeId).contains(nodeId);
}

QSet<QString> cutSubtreeIds(const NodeMap& nodes, const std::optional<QString>& cutNodeId) {
    QSet<QString> subtree;
    if (!cutNodeId) {
        return subtree;
    }
    subtree.insert(*cutNodeId);
    QList<QString> stack{*cutNodeId};
    QSet<QString> visited;
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        // An id can be stacked several times. With A → B → A, the second A is skipped here and the
        // result is {A, B}.
        if (visited.contains(current)) {
            continue;
        }
        visited.insert(current);
        const Node* node = nodes.find(current);
        // An id missing from the map stays in the result but leads no further.
        if (node == nullptr) {
            continue;
        }
        for (const Relation& relation : node->relations()) {
            subtree.insert(relation.childId());
            stack.append(relation.childId());
        }
    }
    return subtree;
}

QString parentIdInTree(const NodeMap& nodes, const QString& nodeId) {
    for (const Node& node : nodes) {
        for (const Relation& relation : node.relations()) {
            if (relation.childId() == nodeId) {
                return node.id().value();
            }
        }
    }
    return QString();
}

} // namespace tovrin
