#pragma once

#include "core/util/serial_queue.h"
#include "features/project_sharing/data/services/database_table_importers.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/project_sharing/domain/services/database_import_service.h"

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class DeviceIdentityService;
class ImageStorageService;
class IsolateRunnerInterface;

// Replaces this device's copy of a project with a received snapshot, chunk by chunk. The first chunk
// clears the local copy once per import, after keeping it on disk (`ProjectImportBackup`); each chunk is
// one transaction with change recording off; calls run one after another in the order they were made.
// Finishing forgets the kept copy, aborting puts it back verbatim.
class DatabaseImportServiceImpl final : public DatabaseImportService {
public:
    DatabaseImportServiceImpl(std::shared_ptr<db::Database> database, std::shared_ptr<Clock> clock,
                              std::shared_ptr<IsolateRunnerInterface> runner,
                              std::shared_ptr<ImageStorageService> storage,
                              std::shared_ptr<DeviceIdentityService> deviceIdentity,
                              std::shared_ptr<ProjectImportBackup> backup);

    QCoro::Task<FailureOr<Unit>> prepareForImport(QString joinerUserId, QString projectId) override;
    QCoro::Task<FailureOr<qint64>> importChunk(DbSyncChunk chunk) override;
    QCoro::Task<FailureOr<Unit>> finalizeImport() override;
    QCoro::Task<FailureOr<Unit>> abortImport() override;

    qint64 importedChunks() const override { return m_importedChunks; }
    qint64 importedRows() const override { return m_importedRows; }
    QMap<QString, qint64> tableBreakdown() const override { return m_tableBreakdown; }

private:
    enum class ClearState { none, done, failed };

    QCoro::Task<FailureOr<qint64>> importChunkNow(DbSyncChunk chunk);
    FailureOr<Unit> finalizeNow();
    FailureOr<Unit> abortNow();
    // Keeps and deletes the local copy once per import; throws the clear's error for every later chunk.
    void ensureProjectCleared(const QString& projectId);
    void recordImportedChunk(qint64 rows, const QString& table);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<DeviceIdentityService> m_deviceIdentity;
    std::shared_ptr<ProjectImportBackup> m_backup;
    std::shared_ptr<CategorizedLogger> m_logger;
    DatabaseTableImporters m_importers;
    SerialQueue m_queue;

    std::optional<QString> m_projectId;
    std::optional<QString> m_joinerUserId;
    qint64 m_importedChunks = 0;
    qint64 m_importedRows = 0;
    QMap<QString, qint64> m_tableBreakdown;
    ClearState m_clear = ClearState::none;
    QString m_clearError;
    std::optional<ProjectImportBackup::Copy> m_preClearSnapshot;
};

std::shared_ptr<DatabaseImportService> createDatabaseImportService(
    std::shared_ptr<db::Database> database, std::shared_ptr<Clock> clock,
    std::shared_ptr<IsolateRunnerInterface> runner, std::shared_ptr<ImageStorageService> storage,
    std::shared_ptr<DeviceIdentityService> deviceIdentity, std::shared_ptr<ProjectImportBackup> backup);

} // namespace tovrin
