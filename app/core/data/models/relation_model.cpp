/*
 * Converts a relation between its database row, its entity and the record used for an insert. The
 * source is the entity's parent and the target its child, in both directions of the conversion.
 */
#include "core/data/models/relation_model.h"

#include <utility>

namespace tovrin {

RelationModel::RelationModel(QString id, QString sourceId, QString targetId, QString userId, QString projectId,
                             std::optional<QString> description, DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_sourceId(std::move(sourceId)), m_targetId(std::move(targetId)),
      m_userId(std::move(userId)), m_projectId(std::move(projectId)), m_description(std::move(description)),
      m_createdAt(createdAt), m_updatedAt(updatedAt) {}

RelationModel RelationModel::fromRow(const db::Relation& row) {
    return RelationModel(row.id, row.sourceId, row.targetId, row.userId, row.projectId, row.description, row.createdAt,
                         row.updatedAt);
}

RelationModel RelationModel::fromEntity(const Relation& relation) {
    // The first five parameters are all QStrings, so swapping parentId and childId would still
    // compile and reverse the edge.
    return RelationModel(relation.id(), relation.parentId(), relation.childId(), relation.userId(),
                         relation.projectId(), relation.description(), relation.createdAt(), relation.updatedAt());
}

Relation RelationModel::toEntity() const {
    return Relation(m_id, m_sourceId, m_targetId, m_userId, m_projectId, m_description, m_createdAt, m_updatedAt);
}

db::RelationsCompanion RelationModel::toInsertCompanion() const {
    // This order differs from the constructor's: user and project come before source and target.
    return db::RelationsCompanion::insert(m_id, m_userId, m_projectId, m_sourceId, m_targetId, m_createdAt, m_updatedAt,
                                          {.description = m_description});
}

} // namespace tovrin
