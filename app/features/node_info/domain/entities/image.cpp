/*
 * Builds photo records with both paths kept exactly as given, with no sanitizing.
 */
#include "features/node_info/domain/entities/image.h"

#include <utility>

namespace tovrin {

Image::Image(QString id, QString localPath, std::optional<QString> globalPath, DateTime createdAt, DateTime updatedAt)
    : m_id(std::move(id)), m_localPath(std::move(localPath)), m_globalPath(std::move(globalPath)),
      m_createdAt(createdAt), m_updatedAt(updatedAt) {}

QString Image::toString() const {
    // A missing global path prints as null, which keeps it apart from one that is set but empty.
    return QStringLiteral("Image(id: ") + m_id + QStringLiteral(", localPath: ") + m_localPath +
           QStringLiteral(", globalPath: ") + m_globalPath.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace tovrin
