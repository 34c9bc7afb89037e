#pragma once

#include "core/data/models/node_model.h"
#include "core/infrastructure/database/tables.h"
#include "core/shared/changelog/field_value.h"
#include "features/template/data/models/template_model.h"

namespace tovrin {

// The fields of templates and nodes for change records. Times are written as ISO-8601 text of the
// time as held: "Z" for a time from the clock (UTC), none for a time read back from a row (local).
class TemplateMapper {
public:
    // id, userId, name, description, createdAt, updatedAt. Never the added-at time.
    FieldMap templateToMap(const TemplateModel& model) const;
    FieldMap templateToMap(const db::Project& row) const;
    // id, name, userId, projectId, type, description, createdAt, updatedAt.
    FieldMap nodeModelToMap(const NodeModel& model) const;
    FieldMap rowNodeToMap(const db::Node& row) const;
};

} // namespace tovrin
