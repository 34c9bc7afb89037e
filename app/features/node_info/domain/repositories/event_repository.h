#pragma once

#include "core/error/handling/failures.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/entities/event_attachment.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A node's events and their attachments. Every operation gives a failure or its value; none throws.
// Creates answer the new row's row id, the others the number of rows changed.
class EventRepository {
public:
    virtual ~EventRepository() = default;

    // Newest first.
    virtual QCoro::Task<FailureOr<QList<Event>>> getEventsByNodeId(QString nodeId) = 0;
    virtual QCoro::Task<FailureOr<qint64>> createEvent(Event event) = 0;
    virtual QCoro::Task<FailureOr<int>> updateEvent(Event event) = 0;
    // The event's attachments go with it.
    virtual QCoro::Task<FailureOr<int>> deleteEvent(QString eventId) = 0;
    virtual QCoro::Task<FailureOr<QList<EventAttachment>>> getAttachmentsByEventId(QString eventId) = 0;
    virtual QCoro::Task<FailureOr<qint64>> addAttachment(EventAttachment attachment) = 0;
    virtual QCoro::Task<FailureOr<int>> removeAttachment(QString attachmentId) = 0;
};

} // namespace tovrin
