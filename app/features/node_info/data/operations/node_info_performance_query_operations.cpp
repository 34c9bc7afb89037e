/*
 * Reads performance parameters by node and performance values by parameter. Each method logs its
 * request, runs one sorted select and turns the rows into models without changing their order. The
 * two value methods share a conversion helper and differ in that one caps the number of rows in
 * the query itself. No state is kept between calls.
 */
#include "features/node_info/data/operations/node_info_performance_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <algorithm>

namespace tovrin {

namespace {

// Keeps the rows in the order given, so the sorting is left to the query; no rows give an empty
// list.
QList<PerformanceValueModel> performanceValueModels(const std::vector<db::PerformanceValue>& rows) {
    QList<PerformanceValueModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::PerformanceValue& row : rows) {
        models.append(PerformanceValueModel::fromRow(row));
    }
    return models;
}

} // namespace

NodeInfoPerformanceQueryOperations::NodeInfoPerformanceQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("PerfQueryOps"))) {}

QList<PerformanceParameterModel> NodeInfoPerformanceQueryOperations::getParametersByNodeId(const QString& nodeId) {
    m_log->d(QStringLiteral("getParametersByNodeId"), Json{{"nodeId", nodeId}});
    // Parameters with the same sort order come in whatever order the database returns them.
    const std::vector<db::PerformanceParameter> rows = m_database->select(
        m_database->performanceParameters(), db::Where::eq("node_id", nodeId), QStringLiteral("sort_order ASC"));
    AppLogger::db()->d(QStringLiteral("Query executed"), Json{{"table", "performance_parameters"},
                                                              {"nodeId", nodeId},
                                                              {"resultCount", static_cast<qint64>(rows.size())}});
    QList<PerformanceParameterModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::PerformanceParameter& row : rows) {
        models.append(PerformanceParameterModel::fromRow(row));
    }
    return models;
}

// The newest rows win because the limit applies after the sort: with 10 values stored, a limit of
// 3 gives the latest three. A limit of -5 becomes 0 and gives an empty list, as 0 itself does.
QList<PerformanceValueModel> NodeInfoPerformanceQueryOperations::getLatestValues(const QString& parameterId,
                                                                                 int limit) {
    // Logs the limit as the caller gave it, so a negative one shows up here even though the query
    // gets 0.
    m_log->d(QStringLiteral("getLatestValues"), Json{{"parameterId", parameterId}, {"limit", limit}});
    // SQLite reads a negative limit as none at all; a negative count asks for nothing.
    return performanceValueModels(m_database->select(m_database->performanceValues(),
                                                     db::Where::eq("parameter_id", parameterId),
                                                     QStringLiteral("created_at DESC"), std::max(limit, 0)));
}

QList<PerformanceValueModel> NodeInfoPerformanceQueryOperations::getValuesByParameterId(const QString& parameterId) {
    m_log->d(QStringLiteral("getValuesByParameterId"), Json{{"parameterId", parameterId}});
    // Reads the parameter's whole history with no cap, so the result grows with the number of
    // stored values. An unknown parameter gives an empty list.
    const std::vector<db::PerformanceValue> rows = m_database->select(
        m_database->performanceValues(), db::Where::eq("parameter_id", parameterId), QStringLiteral("created_at DESC"));
    AppLogger::db()->d(QStringLiteral("Query executed"), Json{{"table", "performance_values"},
                                                              {"parameterId", parameterId},
                                                              {"resultCount", static_cast<qint64>(rows.size())}});
    return performanceValueModels(rows);
}

} // namespace tovrin
