/*
 * Logs the row count of each table given as one info entry of the database-state category; the
 * operation, its outcome and the event name are fixed in the code.
 */
#include "core/shared/logger/database_state_logger.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

void DatabaseStateLogger::logPostOperationSnapshot(const TableRowCounts& tableRowCounts) {
    // Starts as an object, so an empty list gives {} and not null; a table named twice keeps its
    // last count.
    Json counts = Json::object();
    for (const auto& [table, rowCount] : tableRowCounts) {
        counts[table.toStdString()] = rowCount;
    }
    Json data = Json::object();
    data["operationType"] = "changelog_insert_local_index_retry";
    data["success"] = true;
    data["error"] = nullptr;
    data["tableRowCounts"] = std::move(counts);
    data["indexStatus"] = nullptr;
    data["diskUsageMb"] = nullptr;
    data["durationMs"] = nullptr;
    data["event"] = "db_post_operation_snapshot";
    AppLogger::databaseState()->i(
        QStringLiteral("Post-operation snapshot for changelog_insert_local_index_retry: success"), data);
}

} // namespace tovrin
