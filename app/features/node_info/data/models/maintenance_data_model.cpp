/*
 * Converts a maintenance entry between its table row and its model; all seven fields are
 * positional and in the same order both ways.
 */
#include "features/node_info/data/models/maintenance_data_model.h"

namespace tovrin {

MaintenanceDataModel MaintenanceDataModel::fromRow(const db::MaintenanceData& row) {
    return MaintenanceDataModel(row.id, row.userId, row.nodeId, row.key, row.value, row.createdAt, row.updatedAt);
}

db::MaintenanceDatasCompanion MaintenanceDataModel::toCompanion() const {
    return db::MaintenanceDatasCompanion::insert(id(), userId(), nodeId(), key(), value(), createdAt(), updatedAt());
}

} // namespace tovrin
