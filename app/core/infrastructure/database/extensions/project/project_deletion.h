#pragma once

#include "core/infrastructure/database/database.h"

namespace tovrin::db {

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

private:
    Database& m_db;
};

} // namespace tovrin::db
