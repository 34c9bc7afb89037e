/*
 * Removes one attachment record by forwarding its id to the event repository.
 */
#include "features/node_info/domain/usecases/remove_event_attachment.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

RemoveEventAttachment::RemoveEventAttachment(std::shared_ptr<EventRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("RemoveEventAttachment"))) {}

QCoro::Task<FailureOr<int>> RemoveEventAttachment::call(RemoveEventAttachmentParams params) {
    m_log->d(QStringLiteral("call: id=") + params.id);
    // The count is the repository's own; call does not turn 0 into a failure.
    return m_repository->removeAttachment(std::move(params.id));
}

} // namespace tovrin
