#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/migration/backup/backup_file_name.h"
#include "core/infrastructure/database/native_sqlite.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace tovrin::db {

namespace {

void removeQuietly(const QString& path) {
    QFile::remove(path);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        QFile::remove(path + QString::fromLatin1(suffix));
    }
}

// Copies the committed state of the source database into a new file at target. SQLite's online
// backup reads the source in one read transaction, so a writer's uncommitted pages and a half-written
// file never reach the copy, as they could with a plain file copy; of a file in write-ahead-log mode
// it copies what the log holds too, and a writer goes on meanwhile. The source is opened read-only and
// so is never changed; one with a hot journal is refused rather than copied in its broken state. The
// copy is a file that stands alone: it keeps the rollback journal, so no "-wal" ever belongs to it. A
// failure leaves no file at target.
void writeOnlineCopy(const QString& source, const QString& target) {
    removeQuietly(target);
    try {
        NativeConnection from(source, SQLITE_OPEN_READONLY);
        NativeConnection to(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
        if (backup == nullptr) {
            throw DatabaseException(QStringLiteral("Cannot start copying %1: %2").arg(source, to.lastError()), {}, {},
                                    sqlite3_extended_errcode(to.handle()));
        }
        const int step = sqlite3_backup_step(backup, -1);
        const int finish = sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE) {
            throw DatabaseException(QStringLiteral("Copying %1 failed: %2").arg(source, sqliteEngineText(step)), {}, {},
                                    step);
        }
        if (finish != SQLITE_OK) {
            throw DatabaseException(QStringLiteral("Copying %1 failed: %2").arg(source, to.lastError()), {}, {},
                                    finish);
        }
        {
            // The copied header names the source's journal mode; the copy takes the rollback journal.
            const NativeStatement journal(to, "PRAGMA journal_mode = DELETE");
            const int mode = sqlite3_step(journal.handle());
            if (mode != SQLITE_ROW || QString::fromUtf8(reinterpret_cast<const char*>(
                                          sqlite3_column_text(journal.handle(), 0))) != QStringLiteral("delete")) {
                throw DatabaseException(
                    QStringLiteral("Cannot give the copy of %1 its own journal: %2").arg(source, to.lastError()), {},
                    {}, mode);
            }
        }
        to.closeChecked(target);
    } catch (...) {
        removeQuietly(target);
        throw;
    }
}

QString twoDecimals(double value) {
    return QString::number(value, 'f', 2);
}

} // namespace

DatabaseBackupServiceImpl::DatabaseBackupServiceImpl(std::shared_ptr<const WallClock> clock)
    : m_clock(std::move(clock)), m_log(AppLogger::tag(QStringLiteral("DbBackup"))) {}

QString DatabaseBackupServiceImpl::backupsDirectory() {
    const QString folder =
        AppPaths::applicationSupportDir() + QDir::separator() + QString::fromLatin1(kBackupsFolderName);
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder)) {
            throw TovrinException(QStringLiteral("Cannot create backups directory %1").arg(folder));
        }
        m_log->d(QStringLiteral("Created backups directory"), Json{{"path", folder}});
    }
    return folder;
}

QString DatabaseBackupServiceImpl::snapshot(const QString& databaseFile, int versionBefore) {
    const QString name = BackupFileName::build(m_clock->now(), versionBefore);
    const QString target = backupsDirectory() + QDir::separator() + name;
    m_log->i(QStringLiteral("Creating backup"),
             Json{{"from", databaseFile}, {"to", target}, {"version", versionBefore}});

    // Written under another name and renamed at the end, so a file under a backup's name is always a
    // complete backup.
    const QString partial = target + QStringLiteral(".partial");
    writeOnlineCopy(databaseFile, partial);
    try {
        replaceFile(partial, target);
    } catch (...) {
        removeQuietly(partial);
        throw;
    }

    const qint64 size = QFileInfo(target).size();
    m_log->i(QStringLiteral("Backup created"), Json{{"path", target},
                                                    {"sizeKb", twoDecimals(static_cast<double>(size) / 1024.0)},
                                                    {"version", versionBefore}});
    return target;
}

QList<DbBackupInfo> DatabaseBackupServiceImpl::listBackups() {
    const QString folder = backupsDirectory();
    const QDir dir(folder);
    if (!dir.isReadable()) {
        throw TovrinException(QStringLiteral("Cannot list backups directory %1").arg(folder));
    }
    QList<DbBackupInfo> backups;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
        const QString fileName = entry.fileName();
        const std::optional<BackupFileName::Parsed> parsed = BackupFileName::parse(fileName);
        if (!parsed) {
            continue;
        }
        DbBackupInfo info;
        info.file = folder + QDir::separator() + fileName;
        info.version = parsed->version;
        info.sizeBytes = entry.size();
        if (parsed->timestamp) {
            info.timestamp = *parsed->timestamp;
        } else {
            info.timestamp = DateTime::fromQDateTime(entry.lastModified()).toLocal();
            m_log->w(QStringLiteral("Backup name has no readable time; using file modified time"),
                     Json{{"filename", fileName}, {"modified", info.timestamp.toIso8601String()}});
        }
        backups.append(std::move(info));
    }
    std::sort(backups.begin(), backups.end(),
              [](const DbBackupInfo& a, const DbBackupInfo& b) { return a.timestamp.isAfter(b.timestamp); });
    m_log->d(QStringLiteral("Listed backups"), Json{{"count", backups.size()}});
    return backups;
}

void DatabaseBackupServiceImpl::pruneOldBackups() {
    const QList<DbBackupInfo> backups = listBackups();
    if (backups.size() <= kKeepCount) {
        m_log->d(QStringLiteral("No backups to prune"), Json{{"total", backups.size()}, {"keep", kKeepCount}});
        return;
    }
    const QList<DbBackupInfo> doomed = backups.mid(kKeepCount);
    m_log->i(QStringLiteral("Pruning old backups"),
             Json{{"total", backups.size()}, {"keep", kKeepCount}, {"deleting", doomed.size()}});
    for (const DbBackupInfo& backup : doomed) {
        QFile file(backup.file);
        if (file.remove()) {
            m_log->d(QStringLiteral("Deleted backup"), Json{{"path", backup.file}});
        } else {
            m_log->w(QStringLiteral("Failed to delete backup"),
                     Json{{"path", backup.file}, {"error", file.errorString()}});
        }
    }
    m_log->i(QStringLiteral("Backup pruning complete"), Json{{"deleted", doomed.size()}});
}

void DatabaseBackupServiceImpl::restore(const DbBackupInfo& backup, const QString& databaseFile) {
    m_log->i(QStringLiteral("Restoring backup"),
             Json{{"from", backup.file}, {"to", databaseFile}, {"version", backup.version}});
    if (!QFileInfo::exists(backup.file)) {
        throw TovrinException(QStringLiteral("Backup file does not exist: ") + backup.file);
    }

    // Copied beside the database first, so that the database file is only ever replaced by a complete
    // copy, in one rename on the same file system.
    const QString incoming = databaseFile + QStringLiteral(".restoring");
    writeOnlineCopy(backup.file, incoming);
    try {
        // A journal of the replaced file would be played back into the restored one at the next open
        // and corrupt it, so the side files go before the swap; failing here leaves the database as it was.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            removeIfPresent(databaseFile + QString::fromLatin1(suffix));
        }
        replaceFile(incoming, databaseFile);
    } catch (...) {
        removeQuietly(incoming);
        throw;
    }
    m_log->i(QStringLiteral("Backup restored"), Json{{"path", databaseFile}, {"version", backup.version}});
}

std::optional<int> DatabaseBackupServiceImpl::readSqliteUserVersion(const QString& file) {
    try {
        if (!QFileInfo::exists(file)) {
            m_log->d(QStringLiteral("DB file does not exist"), Json{{"path", file}});
            return std::nullopt;
        }
        // From the bytes: looking at the version must neither change the file nor roll back its journal.
        const std::optional<int> version = readStoredUserVersion(file);
        m_log->d(QStringLiteral("Read user_version"), Json{{"path", file}, {"version", *version}});
        return version;
    } catch (...) {
        m_log->e(QStringLiteral("Failed to read user_version"), Json{{"path", file}},
                 LogError(std::current_exception()));
        return std::nullopt;
    }
}

} // namespace tovrin::db
