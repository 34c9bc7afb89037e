#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DeleteEventParams {
    QString id;
};

// Deletes an event with its attachments. Answers the number of events deleted.
class DeleteEvent final : public Usecase<int, DeleteEventParams> {
public:
    explicit DeleteEvent(std::shared_ptr<EventRepository> repository);

    QCoro::Task<FailureOr<int>> call(DeleteEventParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
