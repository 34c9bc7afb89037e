/*
 * Declares the request and the use case that read one event's attachments through the event
 * repository.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/event_attachment.h"
#include "features/node_info/domain/repositories/event_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadEventAttachmentsParams {
    QString eventId;
};

// An event's attachments, newest first.
class LoadEventAttachments final : public Usecase<QList<EventAttachment>, LoadEventAttachmentsParams> {
public:
    // The repository must not be null, since call uses it unchecked.
    explicit LoadEventAttachments(std::shared_ptr<EventRepository> repository);

    // The order is the repository's work; call sorts nothing.
    QCoro::Task<FailureOr<QList<EventAttachment>>> call(LoadEventAttachmentsParams params) override;

private:
    std::shared_ptr<EventRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
