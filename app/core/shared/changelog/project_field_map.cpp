/*
 * Lists a project's record fields, with times as text like those of a node.
 */
#include "core/shared/changelog/project_field_map.h"

#include "core/shared/changelog/node_field_map.h"

namespace tovrin {

// An absent description keeps its entry, with a null value, so the map has the same six names for
// every project.
FieldMap projectFieldMap(const QString& id, const QString& userId, const QString& name,
                         const std::optional<QString>& description, const DateTime& createdAt,
                         const DateTime& updatedAt) {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("createdAt"), changelogTimeText(createdAt)},
        {QStringLiteral("updatedAt"), changelogTimeText(updatedAt)},
    };
}

// Delegates, so that a stored row and loose values give identical fields.
FieldMap projectFieldMap(const db::Project& row) {
    return projectFieldMap(row.id, row.userId, row.name, row.description, row.createdAt, row.updatedAt);
}

} // namespace tovrin
