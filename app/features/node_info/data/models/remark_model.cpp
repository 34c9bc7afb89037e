/*
 * Converts a remark between its table row and its model, the same five fields in the same order
 * both ways.
 */
#include "features/node_info/data/models/remark_model.h"

namespace tovrin {

RemarkModel RemarkModel::fromRow(const db::Remark& row) {
    return RemarkModel(row.id, row.userId, row.nodeId, row.remark, row.createdAt);
}

db::RemarksCompanion RemarkModel::toCompanion() const {
    return db::RemarksCompanion::insert(id(), userId(), nodeId(), remark(), createdAt());
}

} // namespace tovrin
