/*
 * Turns nodes and relations into the field maps of change records. A database row is first
 * converted to its model and then mapped by the model's method, so both forms share one list of
 * keys.
 */
#include "features/graph/data/mappers/graph_mapper.h"

namespace tovrin {

FieldMap GraphMapper::nodeModelToMap(const NodeModel& model) {
    return nodeFieldMap(model);
}

FieldMap GraphMapper::rowNodeToMap(const db::Node& row) {
    return nodeModelToMap(NodeModel::fromRow(row));
}

FieldMap GraphMapper::relationModelToMap(const RelationModel& model) {
    // A key added or renamed here changes the records made from rows as well, since
    // rowRelationToMap ends in this list.
    return {
        {QStringLiteral("id"), model.id()},
        {QStringLiteral("projectId"), model.projectId()},
        {QStringLiteral("sourceId"), model.sourceId()},
        {QStringLiteral("targetId"), model.targetId()},
        {QStringLiteral("userId"), model.userId()},
        {QStringLiteral("description"), model.description()},
        {QStringLiteral("createdAt"), timeText(model.createdAt())},
        {QStringLiteral("updatedAt"), timeText(model.updatedAt())},
    };
}

FieldMap GraphMapper::rowRelationToMap(const db::Relation& row) {
    return relationModelToMap(RelationModel::fromRow(row));
}

} // namespace tovrin
