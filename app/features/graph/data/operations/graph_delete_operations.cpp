/*
 * Deletes, copies and moves subtrees in single transactions, so that row changes and their change
 * records succeed or fail together. Deletions and cut moves read the affected rows first, because
 * the records need field values that are gone once the rows are. Copies are recorded afterwards,
 * when the new rows exist. A DuplicationContext links the two halves of a copy: the duplication
 * code works with it, then the duplication recorder. The summary log lines stand after the
 * transaction call, so a thrown error skips them.
 */
#include "features/graph/data/operations/graph_delete_operations.h"

#include "core/infrastructure/database/duplication/duplication_context.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/infrastructure/database/extensions/node/node_duplication.h"
#include "core/infrastructure/database/extensions/node/node_move.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/graph/data/mappers/graph_mapper.h"

#include <QSet>

#include <utility>

namespace tovrin {

GraphDeleteOperations::GraphDeleteOperations(std::shared_ptr<db::Database> database,
                                             std::shared_ptr<GraphChangelogRecorder> recorder,
                                             std::shared_ptr<GraphDuplicationChangelogRecorder> duplicationRecorder,
                                             std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_recorder(std::move(recorder)),
      m_duplicationRecorder(std::move(duplicationRecorder)), m_idGenerator(std::move(idGenerator)),
      m_clock(std::move(clock)), m_log(AppLogger::tag(QStringLiteral("GraphDeleteOps"))) {}

// Queries chunk by chunk, so that a long id list is not bound into one statement, and drops
// repeats by relation id. For the ids A and B, with A under a parent P and B under A, the relation
// P to A is found through its target, and A to B matches on both columns but still comes back as
// one row.
std::vector<db::Relation> GraphDeleteOperations::relationsTouching(const QStringList& nodeIds) {
    std::vector<db::Relation> relations;
    QSet<QString> seen;
    for (const db::SqlParams& chunk : db::idChunks(nodeIds)) {
        const db::Where sources = db::Where::isIn("source_id", chunk);
        const db::Where targets = db::Where::isIn("target_id", chunk);
        // The source values must come first, in the order in which the two conditions are joined
        // below. Each chunk is bound twice, so 3 ids take 6 parameters.
        db::SqlParams params = sources.params;
        params.insert(params.end(), targets.params.begin(), targets.params.end());
        const db::Where touching =
            db::Where::raw(QLatin1Char('(') + sources.sql + QStringLiteral(") OR (") + targets.sql + QLatin1Char(')'),
                           std::move(params));
        for (db::Relation& row : m_database->select(m_database->relations(), touching)) {
            // A relation between two chunks matches in both.
            if (!seen.contains(row.id)) {
                // The id has to be stored before the row is moved from, since the move may leave
                // it empty.
                seen.insert(row.id);
                relations.push_back(std::move(row));
            }
        }
    }
    return relations;
}

// Writes the relation records, then the node records, and runs the cascade last, because the
// recorded fields come from rows it removes. The counts for the log are those of the rows read,
// not of the collected ids, so an id without a row is logged with 0 nodes.
void GraphDeleteOperations::deleteNodeCascade(const QString& nodeId) {
    m_log->d(QStringLiteral("deleteNodeCascade: ") + nodeId);
    const auto [nodeCount, relationCount] = m_database->transaction([&] {
        // The flag adds the node itself to its descendants, so its own row and the relation from
        // its parent are covered too.
        const QStringList ids = db::TreeTraversal(*m_database).collectDescendantNodeIds(nodeId, true);
        const std::vector<db::Relation> relations = relationsTouching(ids);
        for (const db::Relation& row : relations) {
            m_recorder->recordDelete(row.id, QString::fromLatin1(GraphChangelogRecorder::kRelationsObjectType),
                                     GraphMapper::rowRelationToMap(row));
        }
        const std::vector<db::Node> nodes = db::selectWhereIn(*m_database, m_database->nodes(), "id", ids);
        for (const db::Node& row : nodes) {
            m_recorder->recordDelete(row.id, QString::fromLatin1(GraphChangelogRecorder::kNodesObjectType),
                                     GraphMapper::rowNodeToMap(row));
        }
        // The subtree's photos and attachments go once this commits, unless another row names them.
        m_database->releaseStoredFilesAfterCommit(db::CascadeNodeDeletion(*m_database).deleteNodeCascade(nodeId));
        return std::pair<qint64, qint64>(static_cast<qint64>(nodes.size()), static_cast<qint64>(relations.size()));
    });
    AppLogger::db()->i(QStringLiteral("Node cascade deleted"),
                       Json{{"nodeId", nodeId}, {"affectedNodes", nodeCount}, {"affectedRelations", relationCount}});
    m_log->i(QStringLiteral("Node deleted: ") + nodeId + QStringLiteral(" (affected: ") + QString::number(nodeCount) +
             QStringLiteral(" nodes, ") + QString::number(relationCount) + QStringLiteral(" relations)"));
}

void GraphDeleteOperations::duplicateNodeTree(const QString& nodeId, const QString& userId) {
    m_log->d(QStringLiteral("duplicateNodeTree: ") + nodeId);
    db::DuplicationContext context(m_idGenerator, m_clock, userId);
    const qsizetype created = m_database->transaction([&] {
        // Must run before the recorder, which gets the same context to find out what was copied.
        db::NodeDuplication(*m_database).duplicateNodeTree(context, nodeId);
        return m_duplicationRecorder->recordDuplicationChangelogs(*m_database, context);
    });
    AppLogger::db()->i(QStringLiteral("Node tree duplicated"),
                       Json{{"nodeId", nodeId}, {"userId", userId}, {"affectedNodes", static_cast<qint64>(created)}});
    m_log->i(QStringLiteral("Node tree duplicated: ") + nodeId + QStringLiteral(" (created: ") +
             QString::number(created) + QStringLiteral(" nodes)"));
}

// Works in a fixed order: read the rows to be deleted, move or copy, record the copies, then
// record the deletes. The records of the new rows therefore precede those of the removed
// originals.
void GraphDeleteOperations::moveNodeTree(bool deleteOriginal, bool includeChildren,
                                         const std::optional<QString>& newRootName, const QString& nodeId,
                                         const QString& targetParentId, const QString& userId) {
    m_log->d(QStringLiteral("moveNodeTree: ") + nodeId + QStringLiteral(" -> ") + targetParentId);
    db::DuplicationContext context(m_idGenerator, m_clock, userId);
    const qsizetype created = m_database->transaction([&] {
        // Read inside the transaction, right before the move deletes them, so that every row the cascade
        // removes gets its delete record; dropped unused when the move fails.
        std::optional<DeletionData> deletion;
        // Without deleteOriginal the optional stays empty, which also skips the recording of
        // deletes below.
        if (deleteOriginal) {
            deletion = collectDeletionData(nodeId);
        }
        // A given name is used as it stands, even when empty. Without one the source row's name is
        // looked up before the move can delete that row; if there is no such row, the name passed
        // on is empty.
        QString rootName;
        if (newRootName) {
            rootName = *newRootName;
        } else if (const std::optional<db::Node> source =
                       m_database->selectSingleOrNull(m_database->nodes(), db::Where::eq("id", nodeId))) {
            rootName = source->name;
        }
        db::NodeMove(*m_database)
            .moveNodeTree(context, deleteOriginal, includeChildren, rootName, nodeId, targetParentId);
        const qsizetype copied = m_duplicationRecorder->recordDuplicationChangelogs(*m_database, context);
        if (deletion) {
            recordDeletion(*deletion);
        }
        return copied;
    });
    m_log->i(QStringLiteral("Node tree moved: ") + nodeId + QStringLiteral(" -> ") + targetParentId +
             QStringLiteral(" (deleteOriginal: ") +
             (deleteOriginal ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", created: ") +
             QString::number(created) + QStringLiteral(" nodes)"));
}

// Only reads, and must run while the subtree still exists. The root's id is in the list, so the
// relation from its parent, which lies outside the subtree, is collected as well.
DeletionData GraphDeleteOperations::collectDeletionData(const QString& nodeId) {
    DeletionData data;
    const QStringList ids = db::TreeTraversal(*m_database).collectDescendantNodeIds(nodeId, true);
    data.nodes = db::selectWhereIn(*m_database, m_database->nodes(), "id", ids);
    data.relations = relationsTouching(ids);
    data.performanceParameters = db::selectWhereIn(*m_database, m_database->performanceParameters(), "node_id", ids);
    // Values are looked up by parameter id, so the parameters have to be read first; without
    // parameters the query is skipped and the values stay empty.
    if (!data.performanceParameters.empty()) {
        QStringList parameterIds;
        for (const db::PerformanceParameter& row : data.performanceParameters) {
            parameterIds << row.id;
        }
        data.performanceValues =
            db::selectWhereIn(*m_database, m_database->performanceValues(), "parameter_id", parameterIds);
    }
    data.events = db::selectWhereIn(*m_database, m_database->events(), "node_id", ids);
    // Attachments depend on the events in the same way and are found through the ids just read.
    if (!data.events.empty()) {
        QStringList eventIds;
        for (const db::Event& row : data.events) {
            eventIds << row.id;
        }
        data.eventAttachments = db::selectWhereIn(*m_database, m_database->eventAttachments(), "event_id", eventIds);
    }
    return data;
}

// Writes one delete record per collected row and reads nothing from the database, so it still
// works after the move has removed the rows. Owning rows come before dependent ones: parameters
// before their values, events before their attachments. Nodes precede relations here, the reverse
// of deleteNodeCascade.
void GraphDeleteOperations::recordDeletion(const DeletionData& data) {
    using Maps = GraphDuplicationChangelogRecorder;
    // Converts the object type constants to QString in one place. Nodes and relations take theirs
    // from the graph recorder, the details from the duplication recorder, which also supplies the
    // detail field maps.
    const auto recordDelete = [this](const QString& objectId, const char* objectType, const FieldMap& fields) {
        m_recorder->recordDelete(objectId, QString::fromLatin1(objectType), fields);
    };
    for (const db::Node& row : data.nodes) {
        recordDelete(row.id, GraphChangelogRecorder::kNodesObjectType, GraphMapper::rowNodeToMap(row));
    }
    for (const db::Relation& row : data.relations) {
        recordDelete(row.id, GraphChangelogRecorder::kRelationsObjectType, GraphMapper::rowRelationToMap(row));
    }
    for (const db::PerformanceParameter& row : data.performanceParameters) {
        recordDelete(row.id, Maps::kPerformanceParameterObjectType, Maps::performanceParameterToMap(row));
    }
    for (const db::PerformanceValue& row : data.performanceValues) {
        recordDelete(row.id, Maps::kPerformanceValueObjectType, Maps::performanceValueToMap(row));
    }
    for (const db::Event& row : data.events) {
        recordDelete(row.id, Maps::kEventObjectType, Maps::eventToMap(row));
    }
    for (const db::EventAttachment& row : data.eventAttachments) {
        recordDelete(row.id, Maps::kEventAttachmentObjectType, Maps::eventAttachmentToMap(row));
    }
}

} // namespace tovrin
