/*
 * Stamps an event with the current time, stores it and answers the stamped version.
 */
#include "features/node_info/domain/usecases/update_event.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

UpdateEvent::UpdateEvent(std::shared_ptr<EventRepository> repository, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("UpdateEvent"))) {}

QCoro::Task<FailureOr<Event>> UpdateEvent::call(UpdateEventParams params) {
    m_log->d(QStringLiteral("call: id=") + params.event.id());
    // Only updatedAt is set, so the copy keeps the given event's id and content.
    Event::Changes changes;
    changes.updatedAt = m_clock->now();
    const Event updated = params.event.copyWith(changes);
    auto task = m_repository->updateEvent(updated);
    const FailureOr<int> stored = co_await std::move(task);
    // The int is not looked at; only a failure changes the answer.
    co_return stored.map([&updated](int) { return updated; });
}

} // namespace tovrin
