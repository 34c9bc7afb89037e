#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/relation.h"
#include "core/infrastructure/database/tables.h"
#include "core/util/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// The storage form of a node, between a `nodes` row and the entity. It carries neither the number
// nor the relations: both are computed from the project's relations on reading. Conversions copy
// field by field and validate nothing.
class NodeModel {
public:
    NodeModel(QString id, QString name, QString userId, QString projectId, QString type,
              std::optional<QString> description, DateTime createdAt, DateTime updatedAt);

    static NodeModel fromRow(const db::Node& row);
    // The type becomes its stored text; number and relations are dropped.
    static NodeModel fromEntity(const Node& node);

    // An unknown type text gives NodeType::none.
    Node toEntity(QList<Relation> relations, const QString& numberText) const;
    // Every column present. An absent description is written as the empty text, never NULL.
    db::NodesCompanion toInsertCompanion() const;
    // Without `id` and `createdAt`, which never change; the description as on insert.
    db::NodesCompanion toUpdateCompanion() const;

    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& userId() const { return m_userId; }
    const QString& projectId() const { return m_projectId; }
    const QString& type() const { return m_type; }
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    bool operator==(const NodeModel&) const = default;

private:
    // The description as written: the empty text stands in for an absent one.
    std::optional<QString> storedDescription() const;

    QString m_id;
    QString m_name;
    QString m_userId;
    QString m_projectId;
    QString m_type;
    std::optional<QString> m_description;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
