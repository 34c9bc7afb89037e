#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"
#include "features/node_info/data/models/event_attachment_model.h"
#include "features/node_info/data/models/event_model.h"

#include <memory>

namespace tovrin {

// Writes events and their attachments, every write one transaction with its change records. Attachments
// are added and removed, never edited; files on disk are never touched here. Synchronous; errors are
// thrown after the transaction rolled back.
class NodeInfoEventWriteOperations {
public:
    NodeInfoEventWriteOperations(std::shared_ptr<db::Database> database,
                                 std::shared_ptr<NodeInfoChangelogRecorder> recorder);

    // Returns the new row's row id; an existing id fails.
    qint64 createEvent(const EventModel& model);
    // Rewrites every column from the model; fails when no row has its id. Returns the rows updated.
    int updateEvent(const EventModel& model);
    // Deletes the event's attachments, then the event; records the attachments' deletes first. Fails
    // when no event has the id. Returns the event rows deleted.
    int deleteEvent(const QString& eventId);
    qint64 addAttachment(const EventAttachmentModel& model);
    // Fails when no attachment has the id. Returns the rows deleted.
    int removeAttachment(const QString& attachmentId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<NodeInfoChangelogRecorder> m_recorder;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
