#pragma once

#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"
#include "core/infrastructure/database/tables.h"
#include "core/shared/changelog/field_value.h"
#include "core/shared/changelog/node_field_map.h"

namespace tovrin {

// The fields of nodes and relations for change records, with camelCase keys. The model and the row
// form of one kind give the same keys in the same order. Times are written as UTC ISO-8601 text with
// "Z", also those read back from rows, so a peer in another time zone reads the same instant.
class GraphMapper {
public:
    // id, name, userId, projectId, type, description (null when absent), createdAt, updatedAt.
    static FieldMap nodeModelToMap(const NodeModel& model);
    static FieldMap rowNodeToMap(const db::Node& row);
    // id, projectId, sourceId (the parent), targetId (the child), userId, description (null when
    // absent), createdAt, updatedAt.
    static FieldMap relationModelToMap(const RelationModel& model);
    static FieldMap rowRelationToMap(const db::Relation& row);

    // The time text of a change record.
    static QString timeText(const DateTime& time) { return changelogTimeText(time); }
};

} // namespace tovrin
