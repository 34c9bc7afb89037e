/*
 * Copies a node and its subtree in one transaction: the walk gives the ids, the source rows are
 * read in full, and the nodes are inserted before the rows that point at them. The context's id
 * map ties the steps together: readSubtree fills it and the copiers translate each reference
 * through it.
 */
#include "core/infrastructure/database/extensions/node/node_duplication.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/duplication/entity_duplicator.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <algorithm>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> nodeDuplicationLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("NodeDuplication"));
    return logger;
}

} // namespace

void NodeDuplication::duplicateNodeTree(DuplicationContext& context, const QString& rootNodeId) {
    nodeDuplicationLog()->d(QStringLiteral("Duplicating node tree"), {{"rootNodeId", rootNodeId}});
    m_db.transaction([&] {
        const QStringList ids = TreeTraversal(m_db).collectDescendantNodeIds(rootNodeId, true);

        // Nodes are entered before anything is inserted; ids without a row get no entry.
        EntityDuplicator duplicator(m_db);
        const SubtreeRows rows = duplicator.readSubtree(context, ids);
        const std::vector<Node>& nodes = rows.nodes;
        const std::vector<Relation>& relations = rows.relations;
        const std::vector<GeneralData>& generalDatas = rows.generalDatas;
        const std::vector<MaintenanceData>& maintenanceDatas = rows.maintenanceDatas;
        const std::vector<Remark>& remarks = rows.remarks;
        duplicator.duplicateNodes(context, nodes);
        duplicator.duplicateRelations(context, relations);

        // The walk answers a root without a row as the only id, and readSubtree then finds no
        // node, so this stops before a parent relation or a detail row is made.
        const auto root = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == rootNodeId; });
        if (root == nodes.end()) {
            throw StateError(QStringLiteral("Root node ") + rootNodeId + QStringLiteral(" does not exist"));
        }
        // The relations read above start at nodes of the subtree, so the one from the parent
        // outside is not among them. For P over A over B, the copiers make A' to B' and this call
        // adds P to A'. A root without a parent gives false, which is only logged.
        const bool parentRelationCreated = duplicator.createParentRelation(context, rootNodeId, root->projectId);

        duplicator.duplicateGeneralDatas(context, generalDatas);
        duplicator.duplicateMaintenanceDatas(context, maintenanceDatas);
        duplicator.duplicateRemarks(context, remarks);
        // Selected by the source ids, so the copied nodes, which have new ids, cannot match.
        duplicator.duplicatePerformanceParameters(context,
                                                  selectWhereIn(m_db, m_db.performanceParameters(), "node_id", ids));

        nodeDuplicationLog()->i(QStringLiteral("Node tree duplicated successfully"),
                                {{"rootNodeId", rootNodeId},
                                 {"nodeCount", static_cast<qint64>(nodes.size())},
                                 {"relationCount", static_cast<qint64>(relations.size())},
                                 {"parentRelationCreated", parentRelationCreated}});
    });
}

} // namespace tovrin::db
