/*
 * Builds attachment records, sanitizing the file name the user sees but keeping the stored path
 * exactly as given, because an altered path would no longer lead to the file.
 */
#include "features/node_info/domain/entities/event_attachment.h"

#include "core/shared/validation/text_sanitizer.h"

#include <utility>

namespace tovrin {

EventAttachment::EventAttachment(QString id, QString eventId, EventAttachmentType type, QString storedPath,
                                 QString fileName, std::optional<qint64> fileSize, DateTime createdAt)
    : m_id(std::move(id)), m_eventId(std::move(eventId)), m_type(type), m_storedPath(std::move(storedPath)),
      m_fileName(TextSanitizer::singleLine(fileName)), m_fileSize(fileSize), m_createdAt(createdAt) {}

// The type, path and size are left out.
QString EventAttachment::toString() const {
    return QStringLiteral("EventAttachment(id: ") + m_id + QStringLiteral(", eventId: ") + m_eventId +
           QStringLiteral(", fileName: ") + m_fileName + QLatin1Char(')');
}

} // namespace tovrin
