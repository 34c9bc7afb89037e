/*
 * Pastes a node under another parent by copying its rows and, for a cut, deleting the source
 * subtree afterwards, all in one transaction. The checks come first, then the nodes with their
 * relations and the link to the target, then the detail rows. Each copier finds the new ids in the
 * context's map, so rows that are referred to must be copied before those that refer to them. The
 * delete comes last because the copiers read from the source rows until then.
 */
#include "core/infrastructure/database/extensions/node/node_move.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/duplication/entity_duplicator.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> moveLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("NodeMove"));
    return logger;
}

} // namespace

void NodeMove::moveNodeTree(DuplicationContext& context, bool deleteOriginal, bool includeChildren,
                            const QString& nodeName, const QString& sourceNodeId, const QString& targetParentId) {
    moveLog()->d(
        QStringLiteral("Moving node tree"),
        {{"sourceNodeId", sourceNodeId}, {"targetParentId", targetParentId}, {"deleteOriginal", deleteOriginal}});
    m_db.transaction([&] {
        const std::optional<Node> source = m_db.selectSingleOrNull(m_db.nodes(), Where::eq("id", sourceNodeId));
        if (!source) {
            throw StateError(QStringLiteral("Source node ") + sourceNodeId + QStringLiteral(" no longer exists"));
        }
        const std::optional<Node> target = m_db.selectSingleOrNull(m_db.nodes(), Where::eq("id", targetParentId));
        if (!target) {
            throw StateError(QStringLiteral("Target parent ") + targetParentId + QStringLiteral(" does not exist"));
        }
        // A subtree never moves into another project: its copies would be recorded as this project's rows.
        if (target->projectId != source->projectId) {
            throw StateError(QStringLiteral("Target parent ") + targetParentId +
                             QStringLiteral(" belongs to another project"));
        }
        // The walk includes the source, so cutting a node and pasting it onto itself is refused as
        // well. The copy would otherwise hang inside the source subtree, and the cascade at the
        // end would walk down to it and delete it too.
        TreeTraversal traversal(m_db);
        // A copy under its own descendant is allowed: the rows to copy are fixed before any insert.
        if (deleteOriginal && traversal.collectDescendantNodeIds(sourceNodeId, true).contains(targetParentId)) {
            throw StateError(QStringLiteral("Cannot move node into its own descendant (cycle detected)"));
        }

        // A move deletes the whole source subtree, so it always copies the whole subtree: a move without
        // its children would delete them uncopied.
        const bool copyChildren = includeChildren || deleteOriginal;
        const QStringList ids =
            copyChildren ? traversal.collectDescendantNodeIds(sourceNodeId, true) : QStringList{sourceNodeId};
        EntityDuplicator duplicator(m_db);
        const SubtreeRows rows = duplicator.readSubtree(context, ids);
        const std::vector<Node>& nodes = rows.nodes;
        const std::vector<Relation>& relations = rows.relations;
        const std::vector<GeneralData>& generalDatas = rows.generalDatas;
        const std::vector<MaintenanceData>& maintenanceDatas = rows.maintenanceDatas;
        const std::vector<Remark>& remarks = rows.remarks;
        duplicator.duplicateNodes(context, nodes);
        const std::optional<QString> mappedRootId = context.getMappedId(sourceNodeId);
        // Only the copied root takes nodeName; the copies below it keep the names of their
        // sources.
        if (mappedRootId) {
            NodesCompanion rename;
            rename.name = nodeName;
            m_db.update(rename, Where::eq("id", *mappedRootId));
        }
        // Without includeChildren no relation qualifies: the children have no entries.
        duplicator.duplicateRelations(context, relations);

        // readSubtree entered the source's id when it found the row, and the new relation below
        // cannot be made without its copy's id.
        if (!mappedRootId) {
            throw StateError(QStringLiteral("Failed to get mapped ID for root node"));
        }
        const DateTime createdAt = context.now();
        const DateTime updatedAt = context.now();
        // The relation from the source's old parent starts outside the copied nodes and so was not
        // copied; this one is what attaches the copy. For a cut, the old one goes with the
        // cascade, which deletes relations by target_id too.
        m_db.insert(RelationsCompanion::insert(
            context.generateId(), context.userId(), source->projectId, targetParentId, *mappedRootId, createdAt,
            updatedAt, {.description = std::optional<QString>(QStringLiteral("Moved relation"))}));

        duplicator.duplicateGeneralDatas(context, generalDatas);
        duplicator.duplicateMaintenanceDatas(context, maintenanceDatas);
        duplicator.duplicateRemarks(context, remarks);
        duplicator.duplicatePerformanceParameters(context,
                                                  selectWhereIn(m_db, m_db.performanceParameters(), "node_id", ids));

        // These rows follow the node only on a cut, where the source is about to lose them; a
        // plain copy starts without them. The values come after the parameters because a value is
        // copied only when its parameter already has an entry in the map.
        if (deleteOriginal) {
            duplicator.duplicatePerformanceValues(context,
                                                  selectWhereIn(m_db, m_db.performanceValues(), "node_id", ids));
            const std::vector<Event> events = selectWhereIn(m_db, m_db.events(), "node_id", ids);
            QStringList eventIds;
            for (const Event& event : events) {
                eventIds << event.id;
            }
            // Gives each event its new id before the copying, and the attachments are matched to
            // their copied events through the same entries.
            context.registerIds(eventIds);
            duplicator.duplicateEvents(context, events);
            if (!events.empty()) {
                duplicator.duplicateEventAttachments(
                    context, selectWhereIn(m_db, m_db.eventAttachments(), "event_id", eventIds));
            }
            duplicator.duplicateMediaDatasWithImages(context, selectWhereIn(m_db, m_db.mediaDatas(), "node_id", ids));

            // Must stay after the last read of source rows. The stored paths it answers are
            // deliberately not passed on: the copied image and attachment rows name the same
            // files, so releasing them would take files that the moved node still uses.
            CascadeNodeDeletion(m_db).deleteNodeCascade(sourceNodeId);
        }

        moveLog()->i(QStringLiteral("Node tree moved successfully"), {{"sourceNodeId", sourceNodeId},
                                                                      {"targetParentId", targetParentId},
                                                                      {"nodeCount", static_cast<qint64>(nodes.size())},
                                                                      {"deleteOriginal", deleteOriginal}});
    });
}

} // namespace tovrin::db
