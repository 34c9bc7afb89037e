/*
 * Creates, updates and deletes events and adds or removes their attachments. Each method opens its
 * own transaction, changes the rows and hands the recorder the matching change. Updates and
 * deletes first read the stored row, because the record needs values that are gone once the write
 * has run. Deletes that drop attachments also pass the stored file paths to the database, which
 * deals with them after the commit.
 */
#include "features/node_info/data/operations/node_info_event_write_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

NodeInfoEventWriteOperations::NodeInfoEventWriteOperations(std::shared_ptr<db::Database> database,
                                                           std::shared_ptr<NodeInfoChangelogRecorder> recorder)
    : m_database(std::move(database)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("EventWriteOps"))) {}

qint64 NodeInfoEventWriteOperations::createEvent(const EventModel& model) {
    m_log->d(QStringLiteral("Creating event"), Json{{"id", model.id()}, {"title", model.title()}});
    const qint64 rowId = m_database->transaction([&] {
        const qint64 inserted = m_database->insert(model.toCompanion());
        // Comes after the insert, so a failed insert leaves no change record behind.
        m_recorder->recordEventInsert(model);
        return inserted;
    });
    AppLogger::db()->i(QStringLiteral("Event created"),
                       Json{{"id", model.id()}, {"nodeId", model.nodeId()}, {"title", model.title()}});
    return rowId;
}

int NodeInfoEventWriteOperations::updateEvent(const EventModel& model) {
    m_log->d(QStringLiteral("Updating event"), Json{{"id", model.id()}});
    return m_database->transaction([&] {
        // Read before the update so the recorder gets the values from both before and after; a
        // missing id throws here, before anything is written.
        const EventModel old =
            EventModel::fromRow(m_database->selectSingle(m_database->events(), db::Where::eq("id", model.id())));
        const int changed = m_database->update(model.toCompanion(), db::Where::eq("id", model.id()));
        m_recorder->recordEventUpdate(old, model);
        return changed;
    });
}

int NodeInfoEventWriteOperations::deleteEvent(const QString& eventId) {
    m_log->d(QStringLiteral("Deleting event"), Json{{"id", eventId}});
    return m_database->transaction([&] {
        // Must be read before the delete below: the delete record is built from this copy.
        const EventModel event =
            EventModel::fromRow(m_database->selectSingle(m_database->events(), db::Where::eq("id", eventId)));
        // Taken while the rows still exist, since both their delete records and their file paths
        // come from them. An event with two attachments gives two attachment records, two paths
        // and then one event record.
        const std::vector<db::EventAttachment> attachments =
            m_database->select(m_database->eventAttachments(), db::Where::eq("event_id", eventId));
        if (!attachments.empty()) {
            m_database->deleteWhere(m_database->eventAttachments(), db::Where::eq("event_id", eventId));
            QStringList files;
            for (const db::EventAttachment& attachment : attachments) {
                m_recorder->recordEventAttachmentDelete(EventAttachmentModel::fromRow(attachment));
                files << attachment.filePath;
            }
            // Once this commits, unless another row names them.
            m_database->releaseStoredFilesAfterCommit(files);
        }
        // Runs after the attachments are gone, so none is left naming a missing event. The count
        // returned leaves the attachments out.
        const int deleted = m_database->deleteWhere(m_database->events(), db::Where::eq("id", eventId));
        m_recorder->recordEventDelete(event);
        return deleted;
    });
}

// Returns the new attachment's row id; if the insert or the recording throws, neither is kept.
qint64 NodeInfoEventWriteOperations::addAttachment(const EventAttachmentModel& model) {
    m_log->d(QStringLiteral("Adding attachment"), Json{{"id", model.id()}, {"eventId", model.eventId()}});
    return m_database->transaction([&] {
        const qint64 inserted = m_database->insert(model.toCompanion());
        m_recorder->recordEventAttachmentInsert(model);
        return inserted;
    });
}

int NodeInfoEventWriteOperations::removeAttachment(const QString& attachmentId) {
    m_log->d(QStringLiteral("Removing attachment"), Json{{"id", attachmentId}});
    return m_database->transaction([&] {
        // Read first, because the record and the path to release are both needed after the row is
        // deleted.
        const EventAttachmentModel attachment = EventAttachmentModel::fromRow(
            m_database->selectSingle(m_database->eventAttachments(), db::Where::eq("id", attachmentId)));
        const int deleted = m_database->deleteWhere(m_database->eventAttachments(), db::Where::eq("id", attachmentId));
        m_recorder->recordEventAttachmentDelete(attachment);
        m_database->releaseStoredFilesAfterCommit({attachment.storedPath()});
        return deleted;
    });
}

} // namespace tovrin
