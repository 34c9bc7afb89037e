#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct RemoveEventAttachmentParams {
    QString id;
};

// Removes one attachment of an event (its file stays on disk). Answers the number of rows removed.
class RemoveEventAttachment final : public Usecase<int, RemoveEventAttachmentParams> {
public:
    explicit RemoveEventAttachment(std::shared_ptr<EventRepository> repository);

    QCoro::Task<FailureOr<int>> call(RemoveEventAttachmentParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
