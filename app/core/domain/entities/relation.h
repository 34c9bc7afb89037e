/*
 * Holds one edge as a plain value: the constructor takes every field at once and the accessors
 * only read them, with no setters. The ids are kept as text, so an edge refers to its nodes
 * without owning or loading them.
 */
#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>
#include <utility>

namespace tovrin {

// One parent-to-child edge of a project's tree. In storage the parent is `source_id` and the child
// `target_id`.
class Relation {
public:
    // The strings are taken by value and moved into place, so a caller passing temporaries pays
    // for no extra copy.
    Relation(QString id, QString parentId, QString childId, QString userId, QString projectId,
             std::optional<QString> description, DateTime createdAt, DateTime updatedAt)
        : m_id(std::move(id)), m_parentId(std::move(parentId)), m_childId(std::move(childId)),
          m_userId(std::move(userId)), m_projectId(std::move(projectId)), m_description(std::move(description)),
          m_createdAt(createdAt), m_updatedAt(updatedAt) {}

    const QString& id() const { return m_id; }
    const QString& parentId() const { return m_parentId; }
    const QString& childId() const { return m_childId; }
    const QString& userId() const { return m_userId; }
    const QString& projectId() const { return m_projectId; }
    const std::optional<QString>& description() const { return m_description; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    // Compares the timestamps too: the same edge with a newer updatedAt is unequal.
    bool operator==(const Relation&) const = default;

private:
    QString m_id;
    QString m_parentId;
    QString m_childId;
    QString m_userId;
    QString m_projectId;
    std::optional<QString> m_description;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
