#pragma once

#include "features/project_sharing/domain/entities/export_table.h"

#include <QString>
#include <QtGlobal>

#include <memory>

namespace tovrin {

namespace db {
class Database;
}

// Counts a project's snapshot rows per table, over exactly the rows the export selects. Throws
// DatabaseException.
class DatabaseExportCountQueries {
public:
    explicit DatabaseExportCountQueries(std::shared_ptr<db::Database> database);

    // One COUNT(*) statement; a NULL count is 0.
    qint64 _countTableRows(ExportTable table, const QString& projectId);

private:
    std::shared_ptr<db::Database> m_database;
};

} // namespace tovrin
