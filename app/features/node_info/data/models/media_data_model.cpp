/*
 * Converts a media data with its images between the domain entity, the model and the table row.
 * The entity conversions rebuild the image list element by element, as a list of one image type is
 * not a list of the other. The row conversions deal with the media data's own columns and leave
 * loading and storing the images to the caller.
 */
#include "features/node_info/data/models/media_data_model.h"

#include <utility>

namespace tovrin {

MediaDataModel::MediaDataModel(QString id, QString userId, QString nodeId, QString name, DateTime createdAt,
                               DateTime updatedAt, QList<ImageModel> images)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)), m_name(std::move(name)),
      m_createdAt(createdAt), m_updatedAt(updatedAt), m_images(std::move(images)) {}

MediaDataModel MediaDataModel::fromEntity(const MediaData& entity) {
    QList<ImageModel> images;
    // The final size is known, so reserving avoids regrowth while appending; the images keep their
    // order.
    images.reserve(entity.images().size());
    for (const Image& image : entity.images()) {
        images.append(ImageModel::fromEntity(image));
    }
    return MediaDataModel(entity.id(), entity.userId(), entity.nodeId(), entity.name(), entity.createdAt(),
                          entity.updatedAt(), std::move(images));
}

MediaDataModel MediaDataModel::fromRow(const db::MediaData& row, QList<ImageModel> images) {
    return MediaDataModel(row.id, row.userId, row.nodeId, row.name, row.createdAt, row.updatedAt, std::move(images));
}

MediaData MediaDataModel::toEntity() const {
    QList<Image> images;
    images.reserve(m_images.size());
    for (const ImageModel& image : m_images) {
        images.append(image.toEntity());
    }
    return MediaData(m_id, m_userId, m_nodeId, m_name, m_createdAt, m_updatedAt, std::move(images));
}

db::MediaDatasCompanion MediaDataModel::toCompanion() const {
    return db::MediaDatasCompanion::insert(m_id, m_userId, m_nodeId, m_name, m_createdAt, m_updatedAt);
}

// The text comes from the entity, so a model prints exactly as the entity it converts to.
QString MediaDataModel::toString() const {
    return toEntity().toString();
}

} // namespace tovrin
