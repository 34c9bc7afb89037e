#pragma once

#include "core/infrastructure/database/schema_sql.h"
#include "features/database_recovery/domain/repositories/recovery_actions_repository.h"

#include <functional>
#include <memory>

namespace tovrin {

class AppRestarter;

namespace db {
class DatabaseBackupService;
}
class ExportDiagnosticLogs;
class PackageInfoProvider;
class ShareSheet;
class TaggedLogger;
class WallClock;

class RecoveryActionsRepositoryImpl final : public RecoveryActionsRepository {
public:
    struct Dependencies {
        std::shared_ptr<db::DatabaseBackupService> backups;
        std::shared_ptr<ExportDiagnosticLogs> exportDiagnosticLogs;
        std::shared_ptr<PackageInfoProvider> packageInfo;
        std::shared_ptr<ShareSheet> shareSheet;
        std::shared_ptr<const WallClock> clock;
        // Starts the program again; without one a restart is reported as not possible.
        std::shared_ptr<AppRestarter> restarter;
        // Closes the application's own connection to the database file, when it has one, before the
        // file is replaced or moved.
        std::function<void()> closeDatabase;
        // Where the diagnostics text asks the user to send it.
        QString supportEmail;
        // The parent of the diagnostics folder, which goes once the share sheet is done with it; the
        // system's temporary folder when empty.
        QString temporaryRoot;
    };

    static constexpr int kRequiredDbVersion = db::kSchemaVersion;
    static constexpr const char* kExportsFolderName = "exports";
    static constexpr const char* kShareSubject = "VELK App Diagnostics";
    static constexpr const char* kDefaultSupportEmail = "support@velkora.example";

    explicit RecoveryActionsRepositoryImpl(Dependencies dependencies);

    QCoro::Task<FailureOr<QList<db::DbBackupInfo>>> listBackups() override;
    QCoro::Task<FailureOr<Unit>> restoreBackup(db::DbBackupInfo backup) override;
    QCoro::Task<FailureOr<Unit>> resetDatabase() override;
    QCoro::Task<FailureOr<ShareResult>> exportDiagnostics() override;
    QCoro::Task<FailureOr<Unit>> restartApp() override;
    QCoro::Task<FailureOr<QString>> exportDatabaseAsCsv() override;
    QCoro::Task<FailureOr<Json>> getDatabaseDiagnostics() override;
    QCoro::Task<FailureOr<ShareResult>> contactSupportWithDiagnostics() override;

    // The text handed to support, built from a diagnostics map (which may be empty).
    static QString buildDiagnosticsText(const Json& diagnostics, const QString& supportEmail);

private:
    QString databaseFile() const;
    Json readDiagnostics();

    Dependencies m_deps;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
