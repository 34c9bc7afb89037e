/*
 * Converts a nameplate parameter between its table row and its model, one field to one column with
 * no conversion.
 */
#include "features/node_info/data/models/general_data_model.h"

namespace tovrin {

GeneralDataModel GeneralDataModel::fromRow(const db::GeneralData& row) {
    return GeneralDataModel(row.id, row.userId, row.nodeId, row.key, row.value, row.sortOrder, row.createdAt,
                            row.updatedAt);
}

db::GeneralDatasCompanion GeneralDataModel::toCompanion() const {
    // The sort order is not among the positional columns, so it is named for the companion to
    // carry it.
    return db::GeneralDatasCompanion::insert(id(), userId(), nodeId(), key(), value(), createdAt(), updatedAt(),
                                             {.sortOrder = sortOrder()});
}

} // namespace tovrin
