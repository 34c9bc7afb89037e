/*
 * Converts a performance parameter between its table row and its model, field by field.
 */
#include "features/node_info/data/models/performance_parameter_model.h"

namespace tovrin {

PerformanceParameterModel PerformanceParameterModel::fromRow(const db::PerformanceParameter& row) {
    return PerformanceParameterModel(row.id, row.userId, row.nodeId, row.name, row.sortOrder, row.createdAt,
                                     row.updatedAt);
}

db::PerformanceParametersCompanion PerformanceParameterModel::toCompanion() const {
    // The sort order stands between name and times in fromRow but is passed by name at the end
    // here.
    return db::PerformanceParametersCompanion::insert(id(), userId(), nodeId(), name(), createdAt(), updatedAt(),
                                                      {.sortOrder = sortOrder()});
}

} // namespace tovrin
