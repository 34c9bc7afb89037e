/*
 * Logs the id and hands the deletion to the repository, whose task is returned directly without a
 * coroutine of its own.
 */
#include "features/node_info/domain/usecases/delete_event.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DeleteEvent::DeleteEvent(std::shared_ptr<EventRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("DeleteEvent"))) {}

QCoro::Task<FailureOr<int>> DeleteEvent::call(DeleteEventParams params) {
    m_log->d(QStringLiteral("call: id=") + params.id);
    return m_repository->deleteEvent(std::move(params.id));
}

} // namespace tovrin
