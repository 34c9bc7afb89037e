#include "features/node_info/data/models/image_model.h"

namespace tovrin {

ImageModel ImageModel::fromRow(const db::Image& row) {
    return ImageModel(row.id, row.localPath, row.globalPath, row.createdAt, row.updatedAt);
}

db::ImagesCompanion ImageModel::toCompanion() const {
    // The global path is written even when absent, as NULL.
    return db::ImagesCompanion::insert(id(), localPath(), createdAt(), updatedAt(), {.globalPath = globalPath()});
}

} // namespace tovrin
