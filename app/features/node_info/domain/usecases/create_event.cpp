/*
 * Checks the title, builds the event and hands it to the repository; a failed insert is answered
 * as its failure in place of the event.
 */
#include "features/node_info/domain/usecases/create_event.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

CreateEvent::CreateEvent(std::shared_ptr<EventRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                         std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("CreateEvent"))) {}

QCoro::Task<FailureOr<Event>> CreateEvent::call(CreateEventParams params) {
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId + QStringLiteral(", title=") + params.title);
    // Trimming serves the test only: " Pump " goes on with its spaces, while a title of three
    // spaces is refused.
    if (params.title.trimmed().isEmpty()) {
        m_log->w(QStringLiteral("Rejected event create with empty title"), Json{{"nodeId", params.nodeId}});
        co_return Left(Failure(InputValidationFailure(QStringLiteral("Event title is required"))));
    }
    // Read once into a local because the entity takes two times, and two readings could differ.
    const DateTime now = m_clock->now();
    const Event event(m_idGenerator->generate(), params.userId, params.nodeId, params.title, params.description,
                      params.tags, now, now);
    auto task = m_repository->createEvent(event);
    const FailureOr<qint64> created = co_await std::move(task);
    // The event lives in the coroutine's frame across the await, so the lambda can still refer to
    // it here.
    co_return created.map([&event](qint64) { return event; });
}

} // namespace tovrin
