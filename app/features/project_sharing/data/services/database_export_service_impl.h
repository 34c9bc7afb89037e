#pragma once

#include "features/project_sharing/domain/entities/export_table.h"
#include "features/project_sharing/domain/services/database_export_service.h"

#include <array>
#include <memory>

namespace tovrin {

class CategorizedLogger;
class DatabaseExportCountQueries;
class DatabaseExportRowQueries;
class ImageStorageService;

namespace db {
class Database;
}

// The snapshot of a project as this device stores it: sixteen tables in transfer order, cut into chunks
// of each table's size, with one running index and one total over the whole snapshot.
class DatabaseExportServiceImpl final : public DatabaseExportService {
public:
    DatabaseExportServiceImpl(std::shared_ptr<db::Database> database, std::shared_ptr<ImageStorageService> images);
    ~DatabaseExportServiceImpl() override;

    // The tables in transfer order: every table after the tables its rows point to.
    static const std::array<ExportTable, 16>& exportTableOrder();

    // The reader runs all sixteen selections at its first `next()`, in one read transaction (joining the
    // caller's when there is one), so a write committed by another connection in between cannot leave
    // rows in the snapshot whose parents are not in it.
    std::unique_ptr<ProjectSnapshotReader> exportProject(const QString& projectId) override;
    QCoro::Task<FailureOr<ExportStats>> getExportStats(QString projectId) override;
    // Throws DatabaseException when the reads fail.
    QCoro::Task<ProjectFileIds> getProjectFileIds(QString projectId) override;

private:
    const std::shared_ptr<DatabaseExportRowQueries>& rowQueries();
    DatabaseExportCountQueries& countQueries();

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<ImageStorageService> m_images;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<DatabaseExportRowQueries> m_rowQueries;
    std::unique_ptr<DatabaseExportCountQueries> m_countQueries;
};

std::shared_ptr<DatabaseExportService> createDatabaseExportService(std::shared_ptr<db::Database> database,
                                                                   std::shared_ptr<ImageStorageService> images);

} // namespace tovrin
