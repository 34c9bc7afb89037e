#include "features/graph/data/operations/graph_write_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// "<id> "<name>" (<type>)", as the write log lines name a node.
QString describeWrittenNode(const NodeModel& model) {
    return model.id() + QStringLiteral(" \"") + model.name() + QStringLiteral("\" (") + model.type() + QLatin1Char(')');
}

} // namespace

GraphWriteOperations::GraphWriteOperations(std::shared_ptr<db::Database> database,
                                           std::shared_ptr<GraphQueryOperations> queries,
                                           std::shared_ptr<GraphChangelogRecorder> recorder)
    : m_database(std::move(database)), m_queries(std::move(queries)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("GraphWriteOps"))) {}

void GraphWriteOperations::createNode(const NodeModel& nodeModel, const RelationModel& relationModel) {
    m_log->d(QStringLiteral("createNode: ") + describeWrittenNode(nodeModel));
    m_database->transaction([&] {
        m_database->insert(nodeModel.toInsertCompanion());
        m_database->insert(relationModel.toInsertCompanion());
        m_recorder->recordNodeInsert(nodeModel);
        m_recorder->recordRelationInsert(relationModel);
    });
    AppLogger::db()->i(QStringLiteral("Node created"), Json{{"nodeId", nodeModel.id()},
                                                            {"nodeName", nodeModel.name()},
                                                            {"type", nodeModel.type()},
                                                            {"parentId", relationModel.sourceId()},
                                                            {"userId", nodeModel.userId()}});
    m_log->i(QStringLiteral("Node created: ") + describeWrittenNode(nodeModel));
}

void GraphWriteOperations::editNode(const NodeModel& nodeModel) {
    m_log->d(QStringLiteral("editNode: ") + describeWrittenNode(nodeModel));
    m_database->transaction([&] {
        const db::Node stored = m_queries->getNodeById(nodeModel.id());
        m_database->update(nodeModel.toUpdateCompanion(), db::Where::eq("id", nodeModel.id()));
        m_recorder->recordNodeUpdate(nodeModel, stored);
    });
    AppLogger::db()->i(QStringLiteral("Node updated"), Json{{"nodeId", nodeModel.id()},
                                                            {"nodeName", nodeModel.name()},
                                                            {"type", nodeModel.type()},
                                                            {"userId", nodeModel.userId()}});
    m_log->i(QStringLiteral("Node updated: ") + nodeModel.id() + QStringLiteral(" \"") + nodeModel.name() +
             QLatin1Char('"'));
}

} // namespace tovrin
