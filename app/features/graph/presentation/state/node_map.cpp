/*
 * Keeps nodes in a list for order and a hash from id to list position for lookup; insert updates
 * both together.
 */
#include "features/graph/presentation/state/node_map.h"

namespace tovrin {

NodeMap NodeMap::fromList(const QList<Node>& nodes) {
    NodeMap map;
    for (const Node& node : nodes) {
        map.insert(node);
    }
    return map;
}

void NodeMap::insert(const Node& node) {
    const QString& id = node.id().value();
    if (const auto found = m_index.constFind(id); found != m_index.cend()) {
        // The position stays the same, so the index needs no change: inserting A, B, then a new A
        // gives new A, B.
        m_nodes[*found] = node;
        return;
    }
    // The size before the append is the position the new node will take.
    m_index.insert(id, m_nodes.size());
    m_nodes.append(node);
}

const Node* NodeMap::find(const QString& id) const {
    const auto found = m_index.constFind(id);
    return found == m_index.cend() ? nullptr : &m_nodes[*found];
}

std::optional<Node> NodeMap::value(const QString& id) const {
    if (const Node* node = find(id)) {
        return *node;
    }
    return std::nullopt;
}

QStringList NodeMap::keys() const {
    QStringList ids;
    ids.reserve(m_nodes.size());
    for (const Node& node : m_nodes) {
        ids.append(node.id().value());
    }
    return ids;
}

} // namespace tovrin
