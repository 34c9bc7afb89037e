#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"

#include <QStringList>

namespace tovrin::db {

// Deletes a node with its whole subtree and every row hanging off those nodes. Foreign keys are not
// enforced, so the cascade is done here. Writes no change records and touches no file: it answers the
// stored paths of the image and attachment rows it removed, which a local delete hands to
// Database::releaseStoredFilesAfterCommit (a peer's replay leaves them to the start-up sweep).
class CascadeNodeDeletion {
public:
    explicit CascadeNodeDeletion(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's): the node, every node below it, their details, media,
    // performance and event rows, and every relation touching one of them.
    QStringList deleteNodeCascade(const QString& nodeId);

    // The remarks, general and maintenance data, performance values and parameters, event attachments
    // and events of the nodes. Shared with the project cascade; runs inside the caller's transaction.
    // Answers the stored paths of the attachments removed.
    QStringList deleteNodeDetails(const QStringList& nodeIds);
    // The media data of the nodes with their join rows and the image rows they name; logs the outcome
    // through the calling cascade's logger. Answers the stored paths of the images removed.
    QStringList deleteMediaCascade(const QStringList& nodeIds, TaggedLogger& log);

private:
    Database& m_db;
};

} // namespace tovrin::db
