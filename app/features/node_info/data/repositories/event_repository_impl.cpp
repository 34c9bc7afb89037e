/*
 * Bridges event entities and the blocking event operations. A call is logged, then wrapped in a
 * small coroutine lambda and given to handleRepositoryRequest, whose task is returned as it is.
 * Reads turn models into entities inside that lambda, and writes of whole entities turn the entity
 * into a model there before the operation runs. The repository keeps no state beyond its two
 * operation objects, so it requires no order between calls.
 */
#include "features/node_info/data/repositories/event_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/data/repositories/node_info_entity_list.h"

namespace tovrin {

EventRepositoryImpl::EventRepositoryImpl(std::shared_ptr<NodeInfoEventQueryOperations> queryOps,
                                         std::shared_ptr<NodeInfoEventWriteOperations> writeOps)
    : m_queryOps(std::move(queryOps)), m_writeOps(std::move(writeOps)) {}

// The lambda captures copies of the operations pointer and the id instead of this, so its work
// does not depend on the repository object staying alive. The log line runs at the call itself,
// outside the handler.
QCoro::Task<FailureOr<QList<Event>>> EventRepositoryImpl::getEventsByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting events"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<QList<Event>>([queryOps = m_queryOps, nodeId]() -> QCoro::Task<QList<Event>> {
        co_return nodeInfoEntityList(queryOps->getEventsByNodeId(nodeId));
    });
}

QCoro::Task<FailureOr<qint64>> EventRepositoryImpl::createEvent(Event event) {
    AppLogger::repository()->d(QStringLiteral("Creating event"), Json{{"id", event.id()}, {"title", event.title()}});
    return handleRepositoryRequest<qint64>([writeOps = m_writeOps, event]() -> QCoro::Task<qint64> {
        // The conversion sits inside the lambda so that an exception from fromEntity also reaches
        // the handler and becomes a failure, as one from the write does.
        co_return writeOps->createEvent(EventModel::fromEntity(event));
    });
}

QCoro::Task<FailureOr<int>> EventRepositoryImpl::updateEvent(Event event) {
    AppLogger::repository()->d(QStringLiteral("Updating event"), Json{{"id", event.id()}});
    return handleRepositoryRequest<int>([writeOps = m_writeOps, event]() -> QCoro::Task<int> {
        co_return writeOps->updateEvent(EventModel::fromEntity(event));
    });
}

QCoro::Task<FailureOr<int>> EventRepositoryImpl::deleteEvent(QString eventId) {
    AppLogger::repository()->d(QStringLiteral("Deleting event"), Json{{"id", eventId}});
    return handleRepositoryRequest<int>(
        [writeOps = m_writeOps, eventId]() -> QCoro::Task<int> { co_return writeOps->deleteEvent(eventId); });
}

QCoro::Task<FailureOr<QList<EventAttachment>>> EventRepositoryImpl::getAttachmentsByEventId(QString eventId) {
    AppLogger::repository()->d(QStringLiteral("Getting event attachments"), Json{{"eventId", eventId}});
    return handleRepositoryRequest<QList<EventAttachment>>(
        [queryOps = m_queryOps, eventId]() -> QCoro::Task<QList<EventAttachment>> {
            // The model list is a temporary that lives until this statement ends;
            // nodeInfoEntityList builds a separate list, so the returned entities do not refer
            // back to it.
            co_return nodeInfoEntityList(queryOps->getAttachmentsByEventId(eventId));
        });
}

QCoro::Task<FailureOr<qint64>> EventRepositoryImpl::addAttachment(EventAttachment attachment) {
    AppLogger::repository()->d(QStringLiteral("Adding event attachment"),
                               Json{{"id", attachment.id()}, {"eventId", attachment.eventId()}});
    return handleRepositoryRequest<qint64>([writeOps = m_writeOps, attachment]() -> QCoro::Task<qint64> {
        co_return writeOps->addAttachment(EventAttachmentModel::fromEntity(attachment));
    });
}

QCoro::Task<FailureOr<int>> EventRepositoryImpl::removeAttachment(QString attachmentId) {
    AppLogger::repository()->d(QStringLiteral("Removing event attachment"), Json{{"id", attachmentId}});
    return handleRepositoryRequest<int>([writeOps = m_writeOps, attachmentId]() -> QCoro::Task<int> {
        // The count comes back unchanged from the write operation; nothing here checks it or turns
        // a zero into a failure.
        co_return writeOps->removeAttachment(attachmentId);
    });
}

} // namespace tovrin
