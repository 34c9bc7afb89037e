#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/shared/changelog/field_value.h"
#include "core/util/date_time.h"

#include <optional>

namespace tovrin {

// The fields of a project's change records, in this order: "id", "userId", "name", "description"
// (none when absent), "createdAt", "updatedAt". The templates record projects with it, and the graph
// when a rename of the main node renames its project.
FieldMap projectFieldMap(const QString& id, const QString& userId, const QString& name,
                         const std::optional<QString>& description, const DateTime& createdAt,
                         const DateTime& updatedAt);
FieldMap projectFieldMap(const db::Project& row);

} // namespace tovrin
