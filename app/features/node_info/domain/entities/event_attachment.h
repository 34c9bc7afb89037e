#pragma once

#include "core/util/date_time.h"
#include "features/node_info/domain/entities/event_attachment_type.h"

#include <QString>

#include <optional>

namespace tovrin {

// One file or photo attached to an event. `storedPath` is the stored copy's path, relative to the storage
// folder when the file lies inside it; `fileName` is the name the user sees; `fileSize` is in bytes.
class EventAttachment {
public:
    EventAttachment(QString id, QString eventId, EventAttachmentType type, QString storedPath, QString fileName,
                    std::optional<qint64> fileSize, DateTime createdAt);

    const QString& id() const { return m_id; }
    const QString& eventId() const { return m_eventId; }
    EventAttachmentType type() const { return m_type; }
    const QString& storedPath() const { return m_storedPath; }
    const QString& fileName() const { return m_fileName; }
    const std::optional<qint64>& fileSize() const { return m_fileSize; }
    const DateTime& createdAt() const { return m_createdAt; }

    QString toString() const;

    bool operator==(const EventAttachment&) const = default;

private:
    QString m_id;
    QString m_eventId;
    EventAttachmentType m_type;
    QString m_storedPath;
    QString m_fileName;
    std::optional<qint64> m_fileSize;
    DateTime m_createdAt;
};

} // namespace tovrin
