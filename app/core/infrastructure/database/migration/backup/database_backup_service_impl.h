#pragma once

#include "core/infrastructure/database/migration/backup/database_backup_service.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin::db {

// Backups in "<application support>/db_backups", copied with SQLite's online backup so that a copy
// is always a consistent database, whatever state the source file is in.
class DatabaseBackupServiceImpl final : public DatabaseBackupService {
public:
    static constexpr const char* kBackupsFolderName = "db_backups";

    explicit DatabaseBackupServiceImpl(std::shared_ptr<const WallClock> clock);

    QString snapshot(const QString& databaseFile, int versionBefore) override;
    void pruneOldBackups() override;
    QList<DbBackupInfo> listBackups() override;
    void restore(const DbBackupInfo& backup, const QString& databaseFile) override;
    std::optional<int> readSqliteUserVersion(const QString& file) override;

    // The backups folder, created (with its parents) when missing.
    QString backupsDirectory();

private:
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin::db
