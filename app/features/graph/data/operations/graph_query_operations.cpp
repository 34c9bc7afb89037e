/*
 * Reads the nodes and relations of a project and turns the rows into models, keeping the order the
 * database returns. Both list reads share one sort order and log their result count. A project
 * without rows gives an empty list, while a lookup by id returns the plain row instead of a model.
 */
#include "features/graph/data/operations/graph_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// The id settles ties: two rows with the same created_at and the ids "a" and "b" come back as a, b
// on each read. Without it their order could change between reads, and the display numbers with
// it.
const QString kGraphCreationOrder = QStringLiteral("created_at ASC, id ASC");

} // namespace

GraphQueryOperations::GraphQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("GraphQueryOps"))) {}

QList<NodeModel> GraphQueryOperations::getNodesByProjectId(const QString& projectId) {
    m_log->d(QStringLiteral("getNodesByProjectId: ") + projectId);
    const std::vector<db::Node> rows =
        m_database->select(m_database->nodes(), db::Where::eq("project_id", projectId), kGraphCreationOrder);
    AppLogger::db()->d(
        QStringLiteral("Query executed"),
        Json{{"table", "nodes"}, {"projectId", projectId}, {"resultCount", static_cast<qint64>(rows.size())}});
    QList<NodeModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Node& row : rows) {
        models.append(NodeModel::fromRow(row));
    }
    return models;
}

QList<RelationModel> GraphQueryOperations::getRelationsByProjectId(const QString& projectId) {
    m_log->d(QStringLiteral("getRelationsByProjectId: ") + projectId);
    const std::vector<db::Relation> rows =
        m_database->select(m_database->relations(), db::Where::eq("project_id", projectId), kGraphCreationOrder);
    AppLogger::db()->d(
        QStringLiteral("Query executed"),
        Json{{"table", "relations"}, {"projectId", projectId}, {"resultCount", static_cast<qint64>(rows.size())}});
    QList<RelationModel> models;
    models.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Relation& row : rows) {
        models.append(RelationModel::fromRow(row));
    }
    return models;
}

// Uses the strict single-row select, so a missing node ends in an error rather than an empty
// result.
db::Node GraphQueryOperations::getNodeById(const QString& id) {
    return m_database->selectSingle(m_database->nodes(), db::Where::eq("id", id));
}

} // namespace tovrin
