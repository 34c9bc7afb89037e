#pragma once

#include "core/domain/entities/node.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// A project's nodes by id, kept in the order they were first inserted (the order of the load).
// Inserting an id that is present replaces its node in place.
class NodeMap {
public:
    NodeMap() = default;
    // In list order; a later node with an id already seen replaces the earlier one.
    static NodeMap fromList(const QList<Node>& nodes);

    void insert(const Node& node);

    bool isEmpty() const { return m_nodes.isEmpty(); }
    qsizetype size() const { return m_nodes.size(); }
    bool contains(const QString& id) const { return m_index.contains(id); }
    // The node under id, or null; valid until the map changes.
    const Node* find(const QString& id) const;
    std::optional<Node> value(const QString& id) const;

    // In map order.
    const QList<Node>& values() const { return m_nodes; }
    QStringList keys() const;
    QList<Node>::const_iterator begin() const { return m_nodes.cbegin(); }
    QList<Node>::const_iterator end() const { return m_nodes.cend(); }

    // Equal when the same nodes stand in the same order.
    bool operator==(const NodeMap& other) const { return m_nodes == other.m_nodes; }

private:
    QList<Node> m_nodes;
    QHash<QString, qsizetype> m_index;
};

} // namespace tovrin
