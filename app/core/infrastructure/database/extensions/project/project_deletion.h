#pragma once

#include "core/infrastructure/database/database.h"

#include <optional>

namespace tovrin::db {

// Where a purge done in slices stands; starts empty and is handed to each slice in turn.
struct OrphanPurgeProgress {
    // The highest change-record row id when the purge began: records written meanwhile are left alone.
    std::optional<qint64> ceiling;
    // Project ids up to and including this one are done (none: the walk has not begun).
    std::optional<QString> doneThrough;
    // The vanished project whose records are being deleted.
    std::optional<QString> current;
    // Change records deleted so far.
    qint64 purged = 0;
    bool done = false;
};

// Deletes a project with everything in it, and purges change records whose project is gone. Writes
// no change records and touches no file.
class ProjectDeletion {
public:
    explicit ProjectDeletion(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's): the project's nodes with all their rows, its
    // relations, every change record of the project (also those the caller just wrote) and the
    // project row. A project id without a row still deletes what refers to it. Answers the stored
    // paths of the image and attachment rows removed, for the caller to free.
    QStringList deleteProjectCascade(const QString& projectId);

    // Deletes the change records (with field diffs and applied marks) of projects that no longer
    // exist; returns how many change records went.
    int purgeOrphanChangelogs();

    // The same purge in bounded steps: one transaction deleting at most `limit` change records (with
    // their diffs and marks), walking the change records' projects by index from where `progress`
    // stands, and marking it done once no vanished project is left. Each slice checks afresh that a
    // project is still missing, so a project that arrives between slices keeps its records. Returns how
    // many change records this slice deleted.
    int purgeOrphanChangelogSlice(OrphanPurgeProgress& progress, int limit);

private:
    Database& m_db;
};

} // namespace tovrin::db
