/*
 * Copies a project inside one transaction: it reads the source's rows, gives each node a new id
 * through the shared DuplicationContext, and writes the copies under a new project id. The order
 * matters: the project copy comes first to supply that id, and the node ids are registered before
 * nodes, relations and attached rows are translated through them. Node and relation copies are
 * built here, while EntityDuplicator handles the project row and the data attached to the nodes.
 */
#include "core/infrastructure/database/extensions/project/project_duplication.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/duplication/entity_duplicator.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> projectDuplicationLog() {
    // Made on the first call and kept, so AppLogger::tag runs once.
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("ProjectDuplication"));
    return logger;
}

} // namespace

QString ProjectDuplication::duplicateProjectWithDependencies(DuplicationContext& context, const QString& newName,
                                                             const QString& sourceProjectId) {
    projectDuplicationLog()->d(QStringLiteral("Duplicating project with dependencies"),
                               {{"projectId", sourceProjectId}});
    return m_db.transaction([&] {
        // Read before any write, so a missing source throws with nothing copied yet.
        const std::optional<Project> source =
            m_db.selectSingleOrNull(m_db.projects(), Where::eq("id", sourceProjectId));
        if (!source) {
            throw StateError(QStringLiteral("Project ") + sourceProjectId + QStringLiteral(" does not exist"));
        }
        EntityDuplicator duplicator(m_db);
        const QString newProjectId = duplicator.duplicateProject(context, newName, *source);

        // Only the project's own nodes are copied: a stray relation never pulls in another project's.
        const QStringList ids = TreeTraversal(m_db).collectProjectNodeIds(sourceProjectId);
        context.registerIds(ids);

        const std::vector<Node> nodes = selectWhereIn(m_db, m_db.nodes(), "id", ids);
        // Selected by project rather than by node, so this can include relations with an end in
        // another project; the loop below drops those.
        const std::vector<Relation> relations = m_db.select(m_db.relations(), Where::eq("project_id", sourceProjectId));
        const std::vector<GeneralData> generalDatas = selectWhereIn(m_db, m_db.generalDatas(), "node_id", ids);
        const std::vector<MaintenanceData> maintenanceDatas =
            selectWhereIn(m_db, m_db.maintenanceDatas(), "node_id", ids);
        const std::vector<Remark> remarks = selectWhereIn(m_db, m_db.remarks(), "node_id", ids);
        const std::vector<MediaData> mediaDatas = selectWhereIn(m_db, m_db.mediaDatas(), "node_id", ids);

        std::vector<Node> nodeCopies;
        nodeCopies.reserve(nodes.size());
        for (const Node& node : nodes) {
            // Starts from the whole row, so a field not reassigned below keeps the source's value;
            // a new field that refers to a copied row would need translating here.
            Node copy = node;
            copy.id = context.getNewId(node.id);
            copy.projectId = newProjectId;
            copy.createdAt = copy.updatedAt = context.now();
            nodeCopies.push_back(std::move(copy));
        }
        m_db.insertMany(nodeCopies);
        // A relation with an end outside the project has no entry for that end and is left alone.
        std::vector<Relation> relationCopies;
        relationCopies.reserve(relations.size());
        for (const Relation& relation : relations) {
            // Both ends must translate: with A and B registered as A2 and B2, a relation from A to
            // B becomes one from A2 to B2, while one from A to an unregistered X is skipped.
            const std::optional<QString> sourceId = context.getMappedId(relation.sourceId);
            const std::optional<QString> targetId = context.getMappedId(relation.targetId);
            if (!sourceId || !targetId) {
                continue;
            }
            Relation copy = relation;
            copy.id = context.generateId();
            copy.projectId = newProjectId;
            copy.sourceId = *sourceId;
            copy.targetId = *targetId;
            copy.createdAt = copy.updatedAt = context.now();
            relationCopies.push_back(std::move(copy));
        }
        m_db.insertMany(relationCopies);

        // These rows were fetched by old node id, so they are passed with the context that maps
        // old ids to new ones.
        duplicator.duplicateGeneralDatas(context, generalDatas);
        duplicator.duplicateMaintenanceDatas(context, maintenanceDatas);
        duplicator.duplicateRemarks(context, remarks);
        duplicator.duplicateMediaDatasWithImages(context, mediaDatas);

        // relationCount is taken from the rows read, so it includes relations the loop skipped.
        projectDuplicationLog()->i(QStringLiteral("Project duplicated successfully"),
                                   {{"projectId", sourceProjectId},
                                    {"newProjectId", newProjectId},
                                    {"nodeCount", static_cast<qint64>(nodes.size())},
                                    {"relationCount", static_cast<qint64>(relations.size())}});
        return newProjectId;
    });
}

} // namespace tovrin::db
