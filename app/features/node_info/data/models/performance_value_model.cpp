/*
 * Converts a performance reading between its table row and its model, with the parameter's id
 * ahead of the user's and the node's both ways.
 */
#include "features/node_info/data/models/performance_value_model.h"

namespace tovrin {

PerformanceValueModel PerformanceValueModel::fromRow(const db::PerformanceValue& row) {
    return PerformanceValueModel(row.id, row.parameterId, row.userId, row.nodeId, row.value, row.description,
                                 row.createdAt);
}

db::PerformanceValuesCompanion PerformanceValueModel::toCompanion() const {
    // The description is passed by name, after the creation time.
    return db::PerformanceValuesCompanion::insert(id(), parameterId(), userId(), nodeId(), value(), createdAt(),
                                                  {.description = description()});
}

} // namespace tovrin
