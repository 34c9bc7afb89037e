/*
 * Writes a node row together with the change records that describe it, as one unit that either
 * lands whole or not at all. Each write passes the project guard first, then changes the rows,
 * then hands the same models to the recorder. An edit also reads the stored row beforehand,
 * because the guard, the update record and the main-node test all need the old state. The node
 * success lines are logged only once the transaction call has returned, so a write that throws
 * never reports success.
 */
#include "features/graph/data/operations/graph_write_operations.h"

#include "core/domain/entities/node_type.h"
#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/changelog/project_field_map.h"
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
        const QString nodes = QString::fromLatin1(GraphChangelogRecorder::kNodesObjectType);
        // Built inside the transaction, so its checks and the writes below work on the same
        // database state. No result is tested here: a refusal has to arrive as an exception, which
        // skips both inserts and both records.
        LocalWriteProjectGuard guard(*m_database, *m_recorder);
        guard.requireProject(nodeModel.projectId(), nodes, nodeModel.id());
        guard.requireProject(relationModel.projectId(),
                             QString::fromLatin1(GraphChangelogRecorder::kRelationsObjectType), relationModel.id());
        // The parent is looked for before the new node is inserted, so a relation that names the
        // new node as its own source cannot be satisfied by that insert.
        guard.requireStoredRow(nodes, relationModel.sourceId());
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
        // Read before the update and kept as a copy: after the update the old values could no
        // longer be fetched for the record.
        const db::Node stored = m_queries->getNodeById(nodeModel.id());
        const QString nodes = QString::fromLatin1(GraphChangelogRecorder::kNodesObjectType);
        LocalWriteProjectGuard guard(*m_database, *m_recorder);
        // Both sides are checked: the stored project, so that a row of another project is not
        // edited, and the incoming one, so that the edit cannot carry the row into another
        // project.
        guard.requireProject(stored.projectId, nodes, stored.id);
        guard.requireProject(nodeModel.projectId(), nodes, nodeModel.id());
        m_database->update(nodeModel.toUpdateCompanion(), db::Where::eq("id", nodeModel.id()));
        m_recorder->recordNodeUpdate(nodeModel, stored);
        // The project bears its main node's name: both change in this one transaction, so that neither
        // can be stored without the other.
        if (stored.type == nodeTypeValue(NodeType::main)) {
            // The stored type and project decide, not the incoming ones. A node stored as main
            // still renames its project when the model passed in bears another type.
            renameProject(stored.projectId, nodeModel.name(), nodeModel.updatedAt());
        }
    });
    AppLogger::db()->i(QStringLiteral("Node updated"), Json{{"nodeId", nodeModel.id()},
                                                            {"nodeName", nodeModel.name()},
                                                            {"type", nodeModel.type()},
                                                            {"userId", nodeModel.userId()}});
    m_log->i(QStringLiteral("Node updated: ") + nodeModel.id() + QStringLiteral(" \"") + nodeModel.name() +
             QLatin1Char('"'));
}

// Opens no transaction of its own and relies on the one its caller holds.
void GraphWriteOperations::renameProject(const QString& projectId, const QString& name, const DateTime& updatedAt) {
    const std::optional<db::Project> project =
        m_database->selectSingleOrNull(m_database->projects(), db::Where::eq("id", projectId));
    // An edit that leaves the main node's name alone ends here, so it adds no project record.
    if (!project || project->name == name) {
        return;
    }
    db::ProjectsCompanion rename;
    rename.name = name;
    rename.updatedAt = updatedAt;
    m_database->update(rename, db::Where::eq("id", projectId));
    // A full copy of the old row with the same two changes as the companion above. The two field
    // maps then differ in name and update time alone; a field added to one place must be added to
    // the other.
    db::Project renamed = *project;
    renamed.name = name;
    renamed.updatedAt = updatedAt;
    // New state first, old state second. The project id is given twice because the changed row is
    // the project itself.
    m_recorder->recordUpdate(projectFieldMap(renamed), projectFieldMap(*project), projectId, QStringLiteral("projects"),
                             projectId);
    AppLogger::db()->i(QStringLiteral("Project renamed with its main node"),
                       Json{{"projectId", projectId}, {"name", name}});
}

} // namespace tovrin
