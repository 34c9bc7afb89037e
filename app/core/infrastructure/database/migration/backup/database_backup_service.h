#pragma once

#include "core/infrastructure/database/migration/backup/db_backup_info.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin::db {

// Pre-migration backups of the database file in the "db_backups" folder beside it. The operations
// are synchronous: they run once in the database's prepare step or from the recovery screen.
class DatabaseBackupService {
public:
    static constexpr int kKeepCount = 3;

    virtual ~DatabaseBackupService() = default;

    // Writes a consistent copy of the database file named for the version it had before the
    // upgrade and returns its path. Throws when the copy fails; no partial file is left behind.
    virtual QString snapshot(const QString& databaseFile, int versionBefore) = 0;
    // Keeps the kKeepCount newest backups (by the time in their names) and deletes the others;
    // a file that cannot be deleted is logged and stays.
    virtual void pruneOldBackups() = 0;
    // Every backup in the folder, newest first.
    virtual QList<DbBackupInfo> listBackups() = 0;
    // Replaces the database file with the backup. The caller must have closed every connection to
    // the database file first: the file and its journal are swapped underneath. Throws "Backup file
    // does not exist: <path>" when the backup is gone, and then leaves the database file untouched.
    virtual void restore(const DbBackupInfo& backup, const QString& databaseFile) = 0;
    // The file's "PRAGMA user_version", or nothing when the file is missing or cannot be read as a
    // database. Never throws.
    virtual std::optional<int> readSqliteUserVersion(const QString& file) = 0;
};

} // namespace tovrin::db
