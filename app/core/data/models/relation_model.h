#pragma once

#include "core/domain/entities/relation.h"
#include "core/infrastructure/database/tables.h"
#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// The storage form of a relation, between a `relations` row and the entity. Conversions copy field by
// field and validate nothing.
class RelationModel {
public:
    RelationModel(QString id, QString sourceId, QString targetId, QString userId, QString projectId,
                  std::optional<QString> description, DateTime createdAt, DateTime updatedAt);

    static RelationModel fromRow(const db::Relation& row);
    // The parent becomes the source and the child the target.
    static RelationModel fromEntity(const Relation& relation);

    Relation toEntity() const;
    // Every column present; the description is written as it is, NULL when absent.
    db::RelationsCompanion toInsertCompanion() const;

    const QString& id() const { return m_id; }
    const QString& sourceId() const { return m_sourceId; }
    const QString& targetId() const { return m_targetId; }
    const QString& userId() const { return m_userId; }
    const QString& projectId() const { return m_projectId; }
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    bool operator==(const RelationModel&) const = default;

private:
    QString m_id;
    QString m_sourceId;
    QString m_targetId;
    QString m_userId;
    QString m_projectId;
    std::optional<QString> m_description;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
