/*
 * Converts a node between its database row, its entity and the records used for inserts and
 * updates. Reading goes from fromRow to toEntity, where the caller adds the number and relations;
 * writing goes from fromEntity to one of the two companions. Both companions take their
 * description from storedDescription, so inserts and updates store it alike.
 */
#include "core/data/models/node_model.h"

#include <utility>

namespace tovrin {

NodeModel::NodeModel(QString id, QString name, QString userId, QString projectId, QString type,
                     std::optional<QString> description, DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_name(std::move(name)), m_userId(std::move(userId)), m_projectId(std::move(projectId)),
      m_type(std::move(type)), m_description(std::move(description)), m_createdAt(createdAt), m_updatedAt(updatedAt) {}

NodeModel NodeModel::fromRow(const db::Node& row) {
    return NodeModel(row.id, row.name, row.userId, row.projectId, row.type, row.description, row.createdAt,
                     row.updatedAt);
}

NodeModel NodeModel::fromEntity(const Node& node) {
    return NodeModel(node.id().value(), node.name().value(), node.userId(), node.projectId(),
                     nodeTypeValue(node.type()), node.description(), node.createdAt(), node.updatedAt());
}

// Type text not in NodeType, such as "pump", becomes none here, and fromEntity would then write it
// back as "none". The Node constructor also sanitizes the description.
Node NodeModel::toEntity(QList<Relation> relations, const QString& numberText) const {
    return Node(NodeId(m_id), NodeName(m_name), m_userId, m_projectId, nodeTypeFromString(m_type),
                NodeNumber(numberText), m_description, m_createdAt, m_updatedAt, std::move(relations));
}

db::NodesCompanion NodeModel::toInsertCompanion() const {
    return db::NodesCompanion::insert(m_id, m_userId, m_projectId, m_name, m_type, m_createdAt, m_updatedAt,
                                      {.description = storedDescription()});
}

db::NodesCompanion NodeModel::toUpdateCompanion() const {
    db::NodesCompanion record;
    record.userId = m_userId;
    record.projectId = m_projectId;
    record.name = m_name;
    record.type = m_type;
    record.description = storedDescription();
    record.updatedAt = m_updatedAt;
    return record;
}

std::optional<QString> NodeModel::storedDescription() const {
    // Absent and empty descriptions become the same text here, so the difference is lost once
    // written.
    return m_description.value_or(QStringLiteral(""));
}

} // namespace tovrin
