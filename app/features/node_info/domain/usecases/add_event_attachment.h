#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/domain/entities/event_attachment_type.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct AddEventAttachmentParams {
    QString eventId;
    EventAttachmentType type = EventAttachmentType::file;
    QString storedPath;
    // Blank: the last segment of the stored path is taken.
    QString fileName;
    // In bytes.
    qint64 fileSize = 0;
};

// A new attachment of an event. A blank file name is replaced by the last segment of the stored path
// (split on "/" and "\\"); when that leaves no name the attachment is refused and nothing is stored.
// Answers the stored attachment.
class AddEventAttachment final : public Usecase<EventAttachment, AddEventAttachmentParams> {
public:
    AddEventAttachment(std::shared_ptr<EventRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                       std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<EventAttachment>> call(AddEventAttachmentParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
