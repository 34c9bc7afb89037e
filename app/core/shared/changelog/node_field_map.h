#pragma once

#include "core/data/models/node_model.h"
#include "core/shared/changelog/field_value.h"
#include "core/util/date_time.h"

namespace tovrin {

// A time as change records carry it: UTC ISO-8601 with milliseconds and the designator Z.
inline QString changelogTimeText(const DateTime& time) {
    return time.toUtc().toIso8601String();
}

// The fields of a node's change records, in this order: "id", "name", "userId", "projectId", "type",
// "description" (none when absent), "createdAt", "updatedAt". The graph and the templates record nodes
// with it alike.
FieldMap nodeFieldMap(const NodeModel& model);

} // namespace tovrin
