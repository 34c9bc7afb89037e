#pragma once

#include "features/node_info/data/operations/node_info_event_query_operations.h"
#include "features/node_info/data/operations/node_info_event_write_operations.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <memory>

namespace tovrin {

// Events and attachments: reads through the query operations, writes through the write operations.
// Every call goes through RepositoryRequestHandler, so an error becomes the failure "Unexpected error
// occurred".
class EventRepositoryImpl final : public EventRepository {
public:
    EventRepositoryImpl(std::shared_ptr<NodeInfoEventQueryOperations> queryOps,
                        std::shared_ptr<NodeInfoEventWriteOperations> writeOps);

    QCoro::Task<FailureOr<QList<Event>>> getEventsByNodeId(QString nodeId) override;
    QCoro::Task<FailureOr<qint64>> createEvent(Event event) override;
    QCoro::Task<FailureOr<int>> updateEvent(Event event) override;
    QCoro::Task<FailureOr<int>> deleteEvent(QString eventId) override;
    QCoro::Task<FailureOr<QList<EventAttachment>>> getAttachmentsByEventId(QString eventId) override;
    QCoro::Task<FailureOr<qint64>> addAttachment(EventAttachment attachment) override;
    QCoro::Task<FailureOr<int>> removeAttachment(QString attachmentId) override;

private:
    std::shared_ptr<NodeInfoEventQueryOperations> m_queryOps;
    std::shared_ptr<NodeInfoEventWriteOperations> m_writeOps;
};

} // namespace tovrin
