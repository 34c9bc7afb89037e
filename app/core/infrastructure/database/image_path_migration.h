#pragma once

#include "core/infrastructure/database/sqlite_connection.h"

#include <QString>

namespace tovrin::db {

struct ImagePathMigrationResult {
    int moved = 0;
    int skipped = 0;
    int failed = 0;
    int updated = 0;
};

// Moves the image files of the `images` rows into one folder and points the rows at the copies.
// Files are copied first (outside any transaction), the rows are rewritten in one transaction, and
// only after it commits are the old files deleted, and only where the copy holds the same bytes. A
// copy never replaces a file already in the folder: a name taken by other content gets a "-N" suffix.
// Call it outside a transaction, so the rewrite is durable before anything is deleted.
class ImagePathMigration {
public:
    // targetFolder: absolute; created when missing.
    ImagePathMigration(SqliteConnection& connection, QString targetFolder);

    // Throws DatabaseException when the rows cannot be read or rewritten; copies made by then stay and
    // the old files are left in place.
    ImagePathMigrationResult run();

private:
    SqliteConnection& m_connection;
    QString m_targetFolder;
};

} // namespace tovrin::db
