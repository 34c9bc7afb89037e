#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <memory>

namespace tovrin {

struct UpdateEventParams {
    Event event;
};

// Stores the event as given, stamped with a new update time. Answers the stored event.
class UpdateEvent final : public Usecase<Event, UpdateEventParams> {
public:
    UpdateEvent(std::shared_ptr<EventRepository> repository, std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<Event>> call(UpdateEventParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
