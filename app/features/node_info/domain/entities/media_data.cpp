/*
 * Builds named photo groups with the name sanitized to a single line and the image list taken over
 * as given.
 */
#include "features/node_info/domain/entities/media_data.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

MediaData::MediaData(QString id, QString userId, QString nodeId, QString name, DateTime createdAt, DateTime updatedAt,
                     QList<Image> images)
    : m_id(std::move(id)), m_userId(std::move(userId)), m_nodeId(std::move(nodeId)),
      m_name(TextSanitizer::singleLine(name)), m_createdAt(createdAt), m_updatedAt(updatedAt),
      m_images(std::move(images)) {}

// The name, user and images carry over; only ids and times can differ. The images keep their own
// ids even when the group gets a new one.
MediaData MediaData::copyWith(const Changes& changes) const {
    return MediaData(changes.id.value_or(m_id), m_userId, changes.nodeId.value_or(m_nodeId), m_name,
                     changes.createdAt.value_or(m_createdAt), changes.updatedAt.value_or(m_updatedAt), m_images);
}

// Prints the number of images and not the images themselves.
QString MediaData::toString() const {
    return QStringLiteral("MediaData(id: ") + m_id + QStringLiteral(", nodeId: ") + m_nodeId +
           QStringLiteral(", name: ") + m_name + QStringLiteral(", images: ") + QString::number(m_images.size()) +
           QLatin1Char(')');
}

} // namespace tovrin
