#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/node_info/data/models/event_attachment_model.h"
#include "features/node_info/data/models/event_model.h"

#include <QList>

#include <memory>

namespace tovrin {

// Reads a node's events and an event's attachments, newest first (rows of the same second in the
// database's own order). Synchronous; database errors are thrown.
class NodeInfoEventQueryOperations {
public:
    explicit NodeInfoEventQueryOperations(std::shared_ptr<db::Database> database);

    QList<EventModel> getEventsByNodeId(const QString& nodeId);
    QList<EventAttachmentModel> getAttachmentsByEventId(const QString& eventId);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
