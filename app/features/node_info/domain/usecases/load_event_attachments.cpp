/*
 * Logs the event id, then passes the query for its attachments straight to the repository.
 */
#include "features/node_info/domain/usecases/load_event_attachments.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadEventAttachments::LoadEventAttachments(std::shared_ptr<EventRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadEventAttachments"))) {}

QCoro::Task<FailureOr<QList<EventAttachment>>> LoadEventAttachments::call(LoadEventAttachmentsParams params) {
    m_log->d(QStringLiteral("call: eventId=") + params.eventId);
    // Not a coroutine: the repository's task is returned as it is.
    return m_repository->getAttachmentsByEventId(std::move(params.eventId));
}

} // namespace tovrin
