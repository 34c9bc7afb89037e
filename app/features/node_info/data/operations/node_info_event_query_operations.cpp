/*
 * Turns stored event and attachment rows into models. Both methods follow one path: log the
 * request, select by the parent's id with the newest first, then convert row by row in the order
 * the database gave. Nothing is cached between calls, so each call reads the database afresh.
 */
#include "features/node_info/data/operations/node_info_event_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

NodeInfoEventQueryOperations::NodeInfoEventQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("EventQueryOps"))) {}

QList<EventModel> NodeInfoEventQueryOperations::getEventsByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("getEventsByNodeId"), Json{{"nodeId", nodeId}});
    // An id that matches no event gives an empty list, not an error, so the caller can't tell an
    // unknown node from one without events.
    const std::vector<db::Event> rows =
        m_database->select(m_database->events(), db::Where::eq("node_id", nodeId), QStringLiteral("created_at DESC"));
    AppLogger::db()->d(
        QStringLiteral("Query executed"),
        Json{{"table", "events"}, {"nodeId", nodeId}, {"resultCount", static_cast<qint64>(rows.size())}});
    QList<EventModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Event& row : rows) {
        models.append(EventModel::fromRow(row));
    }
    return models;
}

QList<EventAttachmentModel> NodeInfoEventQueryOperations::getAttachmentsByEventId(const QString& eventId) {
    m_log->d(QStringLiteral("getAttachmentsByEventId"), Json{{"eventId", eventId}});
    // Sorted in the query, since the loop below keeps the row order as it is.
    const std::vector<db::EventAttachment> rows = m_database->select(
        m_database->eventAttachments(), db::Where::eq("event_id", eventId), QStringLiteral("created_at DESC"));
    QList<EventAttachmentModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::EventAttachment& row : rows) {
        models.append(EventAttachmentModel::fromRow(row));
    }
    return models;
}

} // namespace tovrin
