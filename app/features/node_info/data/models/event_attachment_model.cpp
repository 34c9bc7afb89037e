/*
 * Converts an event attachment between its table row and its model, turning the type into its name
 * on writing and back on reading.
 */
#include "features/node_info/data/models/event_attachment_model.h"

namespace tovrin {

EventAttachmentModel EventAttachmentModel::fromRow(const db::EventAttachment& row) {
    return EventAttachmentModel(row.id, row.eventId, eventAttachmentTypeFromString(row.type), row.filePath,
                                row.fileName, row.fileSize, row.createdAt);
}

db::EventAttachmentsCompanion EventAttachmentModel::toCompanion() const {
    // The file size is set by name, after the positional columns, unlike in fromRow.
    return db::EventAttachmentsCompanion::insert(id(), eventId(), eventAttachmentTypeName(type()), storedPath(),
                                                 fileName(), createdAt(), {.fileSize = fileSize()});
}

} // namespace tovrin
