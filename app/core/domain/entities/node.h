#pragma once

#include "core/domain/entities/node_type.h"
#include "core/domain/entities/relation.h"
#include "core/domain/value_objects/node_id.h"
#include "core/domain/value_objects/node_name.h"
#include "core/domain/value_objects/node_number.h"
#include "core/util/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

class WallClock;

// One equipment node of a project's tree as the features see it. `relations` are the edges that
// start here, i.e. the links to the node's direct children.
class Node {
public:
    Node(NodeId id, NodeName name, QString userId, QString projectId, NodeType type, NodeNumber number,
         std::optional<QString> description, DateTime createdAt, DateTime updatedAt, QList<Relation> relations);

    // The placeholder used where a node is required before one is loaded.
    static Node empty(const WallClock& clock);

    const NodeId& id() const { return m_id; }
    const NodeName& name() const { return m_name; }
    const QString& userId() const { return m_userId; }
    const QString& projectId() const { return m_projectId; }
    NodeType type() const { return m_type; }
    const NodeNumber& number() const { return m_number; }
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }
    const QList<Relation>& relations() const { return m_relations; }

    // Only these four ever change on an existing node; every other field is kept.
    Node copyWith(std::optional<NodeId> id = std::nullopt, std::optional<NodeName> name = std::nullopt,
                  std::optional<QList<Relation>> relations = std::nullopt,
                  std::optional<DateTime> updatedAt = std::nullopt) const;

    bool operator==(const Node&) const = default;

private:
    NodeId m_id;
    NodeName m_name;
    QString m_userId;
    QString m_projectId;
    NodeType m_type;
    NodeNumber m_number;
    std::optional<QString> m_description;
    DateTime m_createdAt;
    DateTime m_updatedAt;
    QList<Relation> m_relations;
};

} // namespace tovrin
