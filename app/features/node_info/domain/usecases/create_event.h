#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tovrin {

struct CreateEventParams {
    QString userId;
    QString nodeId;
    QString title;
    QString description;
    QStringList tags;
};

// A new event, created and updated at one reading of the clock. A title that is blank is refused before
// anything is drawn or stored; any other title is stored as given. Answers the stored event.
class CreateEvent final : public Usecase<Event, CreateEventParams> {
public:
    CreateEvent(std::shared_ptr<EventRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<Event>> call(CreateEventParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
