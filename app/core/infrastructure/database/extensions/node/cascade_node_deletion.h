#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"

#include <QStringList>

namespace tovrin::db {

// Deletes a node with its whole subtree and every row hanging off those nodes. Foreign keys are not
// enforced, so the cascade is done here. Writes no change records and leaves files on disk alone.
class CascadeNodeDeletion {
public:
    explicit CascadeNodeDeletion(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's): the node, every node below it, their details, media,
    // performance and event rows, and every relation touching one of them.
    void deleteNodeCascade(const QString& nodeId);

    // The remarks, general and maintenance data, performance values and parameters, event attachments
    // and events of the nodes. Shared with the project cascade; runs inside the caller's transaction.
    void deleteNodeDetails(const QStringList& nodeIds);
    // The media data of the nodes with their join rows and the image rows they name; logs the outcome
    // through the calling cascade's logger.
    void deleteMediaCascade(const QStringList& nodeIds, TaggedLogger& log);

private:
    Database& m_db;
};

} // namespace tovrin::db
