/*
 * Declares how a node's events are asked for: a node id in, a list or a failure out.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/event.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadEventsParams {
    QString nodeId;
};

// A node's events, newest first.
class LoadEvents final : public Usecase<QList<Event>, LoadEventsParams> {
public:
    // Shares ownership of the repository, which therefore lives at least as long as the use case.
    explicit LoadEvents(std::shared_ptr<EventRepository> repository);

    QCoro::Task<FailureOr<QList<Event>>> call(LoadEventsParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
