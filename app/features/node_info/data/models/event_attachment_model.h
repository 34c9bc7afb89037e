#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/event_attachment.h"

namespace tovrin {

// An event attachment in its storage form, a row of `event_attachments`: the type by its name, the stored path in
// `file_path`.
class EventAttachmentModel : public EventAttachment {
public:
    using EventAttachment::EventAttachment;
    explicit EventAttachmentModel(const EventAttachment& entity) : EventAttachment(entity) {}

    static EventAttachmentModel fromEntity(const EventAttachment& entity) { return EventAttachmentModel(entity); }
    static EventAttachmentModel fromRow(const db::EventAttachment& row);
    EventAttachment toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::EventAttachmentsCompanion toCompanion() const;

    bool operator==(const EventAttachmentModel&) const = default;
};

} // namespace tovrin
