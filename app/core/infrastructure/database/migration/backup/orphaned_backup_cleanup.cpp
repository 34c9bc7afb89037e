/*
 * Goes through the backups folder once and judges each file on its own. A name that
 * BackupFileName::parse rejects is left alone; a parsed one gets its age from the name or, failing
 * that, from the modification time. Backups older than the cutoff are deleted outright, while for
 * younger ones the metrics recorder is asked whether this run attempted a migration or created a
 * database. The migration has to have recorded its counters before this runs, or the answer comes
 * out as no and the young backups go.
 */
#include "core/infrastructure/database/migration/backup/orphaned_backup_cleanup.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/migration/backup/backup_file_name.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> cleanupLog() {
    return AppLogger::tag(QStringLiteral("DbBackupCleanup"));
}

// The cast drops the started day, so 7 days and 23 hours give 7. The result goes only into log
// entries; the decision to delete compares the times themselves.
qint64 wholeDaysBetween(const DateTime& from, const DateTime& to) {
    return std::chrono::duration_cast<std::chrono::days>(to.difference(from)).count();
}

} // namespace

bool OrphanedBackupCleanup::migrationAttemptedThisRun() {
    try {
        if (!sl().isRegistered<SyncMetricsRecorder>()) {
            return false;
        }
        // Kept in a local because the loop below walks its "counters" object by reference and so
        // needs the snapshot to stay alive.
        const Json snapshot = sl().get<SyncMetricsRecorder>()->snapshot();
        for (const auto& [key, count] : snapshot.at("counters").items()) {
            const QString name = QString::fromStdString(key);
            // A marker anywhere in the key is enough, so a counter name with more text around it
            // also matches; the count itself is not looked at.
            if (name.contains(QLatin1String(kMigrationMarker)) || name.contains(QLatin1String(kFreshDatabaseMarker))) {
                return true;
            }
        }
        return false;
    } catch (...) {
        cleanupLog()->d(QStringLiteral("Error checking migration attempts"),
                        Json{{"error", describeException(std::current_exception())}});
        return false;
    }
}

bool OrphanedBackupCleanup::runStartupCleanup(const WallClock& clock) {
    const auto log = cleanupLog();
    try {
        const QString folder = AppPaths::applicationSupportDir() + QStringLiteral("/db_backups");
        if (!QFileInfo(folder).isDir()) {
            log->d(QStringLiteral("No backup directory; cleanup skipped"), Json{{"path", folder}});
            return true;
        }
        log->i(QStringLiteral("Starting orphaned backup cleanup"), Json{{"backupsDir", folder}});
        const DateTime now = clock.now();
        // With now at noon on 10 June the cutoff is noon on 3 June, and a backup from exactly that
        // moment is not before it, so it still counts as young.
        const DateTime cutoff = now.subtract(kMaxAge);
        qint64 deletedCount = 0;
        qint64 keptCount = 0;
        // Asked once, and only when a young backup needs the answer.
        std::optional<bool> migrationAttempted;

        const QDir dir(folder);
        // entryInfoList gives an empty list for a folder it cannot read, which would pass for a
        // finished clean-up; the throw makes the run end in the catch and return false.
        if (!dir.isReadable()) {
            throw TovrinException(QStringLiteral("Cannot list backups directory %1").arg(folder));
        }
        for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
            const QString fileName = entry.fileName();
            const std::optional<BackupFileName::Parsed> parsed = BackupFileName::parse(fileName);
            if (!parsed) {
                log->d(QStringLiteral("Skipping non-backup file"), Json{{"filename", fileName}});
                continue;
            }
            DateTime createdAt;
            // The time in the name comes first, as copying or touching a file can change its
            // modification time.
            if (parsed->timestamp) {
                createdAt = *parsed->timestamp;
            } else {
                const QDateTime modified = entry.lastModified();
                if (!modified.isValid()) {
                    log->w(QStringLiteral("Invalid timestamp in backup filename"), Json{{"filename", fileName}});
                    continue;
                }
                createdAt = DateTime::fromQDateTime(modified).toLocal();
                log->d(QStringLiteral("Using file lastModified as backup timestamp"),
                       Json{{"filename", fileName}, {"fallbackTimestamp", createdAt.toIso8601String()}});
            }

            QFile file(entry.filePath());
            // Age is checked before the migration question, so an old backup goes even in a run
            // that migrated.
            if (createdAt.isBefore(cutoff)) {
                if (file.remove()) {
                    ++deletedCount;
                    log->i(QStringLiteral("Deleted old backup"), Json{{"filename", fileName},
                                                                      {"createdAt", createdAt.toIso8601String()},
                                                                      {"ageInDays", wholeDaysBetween(createdAt, now)}});
                } else {
                    log->w(QStringLiteral("Failed to delete old backup"), Json{{"filename", fileName}},
                           LogError(file.errorString()));
                }
                // Reached after a failed removal too: the file is then counted in neither total
                // and the loop goes on with the next one.
                continue;
            }
            if (!migrationAttempted) {
                migrationAttempted = migrationAttemptedThisRun();
            }
            if (*migrationAttempted) {
                // The migration of this very start may have gone wrong in ways nobody noticed yet.
                ++keptCount;
                log->w(QStringLiteral("Previous migration may have failed, consider validating data"),
                       Json{{"filename", fileName},
                            {"createdAt", createdAt.toIso8601String()},
                            {"ageInDays", wholeDaysBetween(createdAt, now)}});
            } else if (file.remove()) {
                ++deletedCount;
                log->d(QStringLiteral("Deleted recovered backup"),
                       Json{{"filename", fileName}, {"createdAt", createdAt.toIso8601String()}});
            } else {
                log->w(QStringLiteral("Failed to delete recovered backup"), Json{{"filename", fileName}},
                       LogError(file.errorString()));
            }
        }

        log->i(QStringLiteral("Orphaned backup cleanup completed"),
               Json{{"deletedCount", deletedCount}, {"keptCount", keptCount}});
        // Reported only once the loop is through; deletedCount covers both the old and the
        // recovered backups.
        if (sl().isRegistered<SyncMetricsRecorder>()) {
            const auto metrics = sl().get<SyncMetricsRecorder>();
            metrics->incr(QString::fromLatin1(kDeletedCounter), deletedCount);
            metrics->incr(QString::fromLatin1(kKeptCounter), keptCount);
        }
        return true;
    } catch (...) {
        log->e(QStringLiteral("Orphaned backup cleanup failed"), nullptr, LogError(std::current_exception()));
        return false;
    }
}

} // namespace tovrin::db
