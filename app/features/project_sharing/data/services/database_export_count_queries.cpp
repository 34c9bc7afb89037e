/*
 * Turns the export's own row condition into a COUNT(*) statement, so a snapshot can be sized
 * without loading any of its rows.
 */
#include "features/project_sharing/data/services/database_export_count_queries.h"

#include "core/infrastructure/database/database.h"
#include "features/project_sharing/data/services/database_export_row_queries.h"

namespace tovrin {

DatabaseExportCountQueries::DatabaseExportCountQueries(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)) {}

qint64 DatabaseExportCountQueries::_countTableRows(ExportTable table, const QString& projectId) {
    // The export's own condition, so a count never disagrees with the rows sent.
    const QString where = DatabaseExportRowQueries::selectionOf(table);
    // Binds the project id once per question mark in the condition: the users condition holds two
    // and gets two copies, the projects condition holds one.
    const db::SqlParams params(static_cast<std::size_t>(where.count(QLatin1Char('?'))), db::SqlValue(projectId));
    const std::vector<db::SqlRow> rows =
        m_database->customSelect(QStringLiteral("SELECT COUNT(*) AS row_count FROM ") +
                                     db::quoteIdentifier(table.wireName()) + QStringLiteral(" WHERE ") + where,
                                 params);
    // Both an empty result and a NULL count end as 0, so callers can add the value up unchecked.
    if (rows.empty()) {
        return 0;
    }
    const db::SqlValue& count = rows.front().value(QStringLiteral("row_count"));
    return count.isNull() ? 0 : count.toInteger();
}

} // namespace tovrin
