/*
 * Hands a node's event query to the repository after a debug line.
 */
#include "features/node_info/domain/usecases/load_events.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadEvents::LoadEvents(std::shared_ptr<EventRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadEvents"))) {}

QCoro::Task<FailureOr<QList<Event>>> LoadEvents::call(LoadEventsParams params) {
    // Has to come before the move below, which may leave nodeId empty.
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    return m_repository->getEventsByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
