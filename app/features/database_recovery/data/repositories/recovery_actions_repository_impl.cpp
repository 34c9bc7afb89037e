/*
 * Carries out the recovery actions on the SQLite database file. Apart from exportDiagnostics(),
 * each action runs as a lambda inside handleRepositoryRequest, so the work reports trouble by
 * throwing and the caller receives a failure value. Actions that touch the file take its path from
 * databaseFile(), and the two that replace or move it run closeDatabase first. Reading goes
 * through a separate read-only connection. Of the injected dependencies, closeDatabase, the
 * restarter, the support address and the temporary root may be empty.
 */
#include "features/database_recovery/data/repositories/recovery_actions_repository_impl.h"

#include "core/domain/services/app/app_restarter.h"
#include "core/error/exceptions.h"
#include "core/error/handling/repository_request_handler.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/migration/backup/database_backup_service.h"
#include "core/infrastructure/database/migration/backup/reset_copy_cleanup.h"
#include "core/infrastructure/database/native_sqlite.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"
#include "core/util/private_temp_folder.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/database_recovery/data/services/database_csv_export.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <sqlite3.h>

namespace tovrin {
namespace {

// QSaveFile writes to a temporary file and puts it in place of the target only on commit, so path
// holds either its old content or the whole new one. Opening, writing and committing each end in a
// TovrinException when they fail.
void writeUtf8File(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw TovrinException(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = text.toUtf8();
    QString reason;
    // The count is compared in UTF-8 bytes, not characters, and a short write counts as a failure.
    // The error text is copied before cancelWriting(), which may change the state of the file
    // object.
    if (file.write(bytes) != bytes.size()) {
        reason = file.errorString();
        file.cancelWriting();
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!commitSaveFile(file, &reason)) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
}

// A value of the diagnostics map as text; a missing one as the fallback.
QString valueText(const Json& map, const char* key, const std::optional<QString>& fallback) {
    const auto found = map.find(key);
    // With a fallback, an absent key and a null value are treated alike: the null actualDbVersion
    // left by a failed read shows as N/A. Without one, both come out as the word null, the absent
    // key here and the null value through dump() below.
    if (found == map.end() || (found->is_null() && fallback)) {
        return fallback.value_or(QStringLiteral("null"));
    }
    // Strings are taken as they are, because dump() would add JSON quotes and escapes.
    if (found->is_string()) {
        return found->get<QString>();
    }
    return QString::fromStdString(found->dump());
}

} // namespace

RecoveryActionsRepositoryImpl::RecoveryActionsRepositoryImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(AppLogger::tag(QStringLiteral("RecoveryActions"))) {
    if (m_deps.supportEmail.isEmpty()) {
        m_deps.supportEmail = QString::fromLatin1(kDefaultSupportEmail);
    }
}

QString RecoveryActionsRepositoryImpl::databaseFile() const {
    return QDir(AppPaths::applicationSupportDir()).filePath(QString::fromLatin1(db::Database::kFileName));
}

QCoro::Task<FailureOr<QList<db::DbBackupInfo>>> RecoveryActionsRepositoryImpl::listBackups() {
    return handleRepositoryRequest<QList<db::DbBackupInfo>>(
        [backups = m_deps.backups]() -> QCoro::Task<QList<db::DbBackupInfo>> { co_return backups->listBackups(); });
}

QCoro::Task<FailureOr<Unit>> RecoveryActionsRepositoryImpl::restoreBackup(db::DbBackupInfo backup) {
    return handleRepositoryRequest<Unit>([this, backup]() -> QCoro::Task<Unit> {
        const QString file = databaseFile();
        m_log->i(QStringLiteral("Restoring backup"), Json{{"backup", backup.file}, {"version", backup.version}});
        // The file is swapped underneath: no connection of ours may still hold it.
        if (m_deps.closeDatabase) {
            m_deps.closeDatabase();
        }
        m_deps.backups->restore(backup, file);
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> RecoveryActionsRepositoryImpl::resetDatabase() {
    return handleRepositoryRequest<Unit>([this]() -> QCoro::Task<Unit> {
        const QString file = databaseFile();
        // Without a database file there is nothing to preserve, so the reset counts as done and no
        // connection is closed.
        if (!QFileInfo::exists(file)) {
            co_return Unit{};
        }
        m_log->w(QStringLiteral("Moving database file aside"), Json{{"path", file}});
        // The function may be unset, and calling an empty std::function would throw.
        if (m_deps.closeDatabase) {
            m_deps.closeDatabase();
        }
        // The file is moved aside rather than deleted: it may be the only copy of the user's data, and
        // a reset chosen in a moment of trouble must stay reversible. The name is outside the backup
        // pattern; only the reset-copy clean-up takes it, once old and never the newest. Its side files go along, so
        // the copy stays consistent and the next start finds no stale journal beside the new database.
        const QString aside = QDir(QFileInfo(file).absolutePath())
                                  .filePath(db::ResetCopyCleanup::fileName(m_deps.clock->nowMilliseconds()));
        db::replaceFile(file, aside);
        // SQLite finds these files by the name of the database plus the suffix, so each must
        // follow to the new base name with its suffix kept. Which of them exist depends on the
        // journal mode and on how the last connection ended, so an absent one is skipped.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const QString side = file + QString::fromLatin1(suffix);
            if (QFileInfo::exists(side)) {
                db::replaceFile(side, aside + QString::fromLatin1(suffix));
            }
        }
        m_log->i(QStringLiteral("Database file moved aside"), Json{{"path", aside}});
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<ShareResult>> RecoveryActionsRepositoryImpl::exportDiagnostics() {
    m_log->i(QStringLiteral("Exporting diagnostics"));
    // The use case already returns a FailureOr, so its task is passed on without the wrapper the
    // other actions use.
    return m_deps.exportDiagnosticLogs->call();
}

QCoro::Task<FailureOr<Unit>> RecoveryActionsRepositoryImpl::restartApp() {
    return handleRepositoryRequest<Unit>([log = m_log, restarter = m_deps.restarter]() -> QCoro::Task<Unit> {
        if (!restarter) {
            throw TovrinException(QStringLiteral("this run cannot start Tovrin again"));
        }
        QString error;
        if (!restarter->restart(&error)) {
            throw TovrinException(error);
        }
        // Reached only when restart() returned true; otherwise its error text has become the
        // failure.
        log->i(QStringLiteral("Restarting the application"));
        co_return Unit{};
    });
}

// Collects the map for both getDatabaseDiagnostics() and the support text. Without a file the map
// ends at dbFileExists, and a failed version read still leaves size and date in place. Exceptions
// from outside the version read pass to the caller, which must handle them.
Json RecoveryActionsRepositoryImpl::readDiagnostics() {
    const QString file = databaseFile();
    const PackageInfo package = m_deps.packageInfo->read();
    Json map = Json::object();
    map["appVersion"] = package.version;
    map["buildNumber"] = package.buildNumber;
    map["requiredDbVersion"] = kRequiredDbVersion;
    const QFileInfo info(file);
    map["dbFileExists"] = info.exists();
    if (!info.exists()) {
        return map;
    }
    map["dbFileSize"] = info.size();
    map["dbLastModified"] = DateTime::fromQDateTime(info.lastModified()).toLocal().toIso8601String();
    try {
        // Read-only: looking must neither change a newer file nor roll back a damaged one's journal.
        const db::NativeConnection connection(file, SQLITE_OPEN_READONLY);
        const db::NativeStatement statement(connection, "PRAGMA user_version");
        const int code = sqlite3_step(statement.handle());
        if (code == SQLITE_ROW) {
            map["actualDbVersion"] = sqlite3_column_int(statement.handle(), 0);
        } else if (code != SQLITE_DONE) {
            throw db::DatabaseException(connection.lastError(), QStringLiteral("PRAGMA user_version"), {}, code);
        }
    } catch (...) {
        // The failure is itself a finding for support: the version becomes null and the message
        // goes under dbReadError, so an unreadable file still yields a map.
        const QString error = describeException(std::current_exception());
        m_log->w(QStringLiteral("Failed to read DB version"), Json{{"error", error}});
        map["actualDbVersion"] = nullptr;
        map["dbReadError"] = error;
    }
    return map;
}

QCoro::Task<FailureOr<Json>> RecoveryActionsRepositoryImpl::getDatabaseDiagnostics() {
    return handleRepositoryRequest<Json>([this]() -> QCoro::Task<Json> { co_return readDiagnostics(); });
}

QCoro::Task<FailureOr<QString>> RecoveryActionsRepositoryImpl::exportDatabaseAsCsv() {
    return handleRepositoryRequest<QString>([this]() -> QCoro::Task<QString> {
        const QString file = databaseFile();
        if (!QFileInfo::exists(file)) {
            throw TovrinException(QStringLiteral("Database file not found"));
        }
        // Opened read-only, so no statement run on this connection can change the data being
        // exported.
        const db::NativeConnection connection(file, SQLITE_OPEN_READONLY);
        const QString folder =
            QDir(AppPaths::applicationSupportDir()).filePath(QString::fromLatin1(kExportsFolderName));
        // The millisecond stamp keeps successive exports apart: a clock reading of 1700000000000
        // gives db_export_1700000000000.csv.
        const QString path =
            QDir(folder).filePath(QStringLiteral("db_export_%1.csv").arg(m_deps.clock->nowMilliseconds()));
        if (!QDir().mkpath(folder)) {
            throw TovrinException(QStringLiteral("Cannot create %1").arg(folder));
        }
        m_log->i(QStringLiteral("Exporting database to CSV"), Json{{"path", path}});
        // Built whole before anything is written: a failure part-way leaves no file behind.
        const QString text = DatabaseCsvExport::build(connection);
        writeUtf8File(path, text);
        m_log->i(QStringLiteral("Database exported successfully"), Json{{"path", path}});
        co_return path;
    });
}

// Puts the main facts first under readable labels and then lists the whole map, so that entries
// without a label, such as dbFileExists and dbReadError, are included too. A dbFileSize of 4096
// therefore appears twice, as "DB File Size: 4096 bytes" and as "dbFileSize: 4096". With an empty
// map the labelled lines show their fallbacks and the list is empty.
QString RecoveryActionsRepositoryImpl::buildDiagnosticsText(const Json& diagnostics, const QString& supportEmail) {
    const QString unknown = QStringLiteral("unknown");
    const QString notAvailable = QStringLiteral("N/A");
    QStringList lines;
    lines << QStringLiteral("DATABASE RECOVERY SUPPORT REQUEST") << QString();
    lines << QStringLiteral("App Version: ") + valueText(diagnostics, "appVersion", unknown);
    lines << QStringLiteral("Build: ") + valueText(diagnostics, "buildNumber", unknown);
    lines << QStringLiteral("Required DB Version: ") + valueText(diagnostics, "requiredDbVersion", std::nullopt);
    lines << QStringLiteral("Actual DB Version: ") + valueText(diagnostics, "actualDbVersion", notAvailable);
    lines << QStringLiteral("DB File Size: ") + valueText(diagnostics, "dbFileSize", notAvailable) +
                 QStringLiteral(" bytes");
    lines << QStringLiteral("DB Last Modified: ") + valueText(diagnostics, "dbLastModified", notAvailable);
    lines << QString() << QStringLiteral("--- Diagnostics ---");
    for (const auto& [key, value] : diagnostics.items()) {
        lines << QString::fromStdString(key) + QStringLiteral(": ") +
                     (value.is_string() ? value.get<QString>() : QString::fromStdString(value.dump()));
    }
    lines << QString() << QStringLiteral("---");
    lines << QStringLiteral("Please share this information with VELK support at: ") + supportEmail;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QCoro::Task<FailureOr<ShareResult>> RecoveryActionsRepositoryImpl::contactSupportWithDiagnostics() {
    return handleRepositoryRequest<ShareResult>([this]() -> QCoro::Task<ShareResult> {
        Json diagnostics = Json::object();
        // Failing diagnostics must not block the request for help: the error is logged, the map
        // stays empty and the text is built from fallbacks.
        try {
            diagnostics = readDiagnostics();
        } catch (...) {
            m_log->w(QStringLiteral("Could not read diagnostics for support"), nullptr,
                     LogError(std::current_exception()));
        }
        const QString text = buildDiagnosticsText(diagnostics, m_deps.supportEmail);
        m_log->i(QStringLiteral("Opening share sheet for diagnostics"));
        const QString root = m_deps.temporaryRoot.isEmpty() ? QDir::tempPath() : m_deps.temporaryRoot;
        // Lives as long as the share: the folder goes when this frame does, however the share ended.
        const ScopedPrivateTempFolder folder(root, QString::fromLatin1(kSupportDiagnosticsFolderPrefix));
        const QString path = folder.filePath(QStringLiteral("diagnostics.txt"));
        writeUtf8File(path, text);
        // The local copy keeps the share sheet alive while this coroutine is suspended. The await
        // must stay inside this frame, because returning the task instead would destroy the folder
        // before the share had finished.
        const auto share = m_deps.shareSheet;
        auto task = share->shareFiles(QStringList{path}, QString::fromLatin1(kShareSubject));
        const ShareResult result = co_await std::move(task);
        co_return result;
    });
}

} // namespace tovrin
