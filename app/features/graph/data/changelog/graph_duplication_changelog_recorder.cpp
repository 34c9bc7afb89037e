/*
 * Turns a finished subtree copy into a run of insert records by reading the copied rows back from
 * the database. The duplication context gives the new ids, a query on the node table keeps those
 * that are nodes, and that list then drives a lookup for each kind of row. Event attachments are
 * found through the ids of the recorded events, and images through the join rows of the media
 * data, so parents are read before what hangs on them. Since everything is read back, the copies
 * must already be inserted when recording starts.
 */
#include "features/graph/data/changelog/graph_duplication_changelog_recorder.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/changelog/node_detail_field_map.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/graph/data/mappers/graph_mapper.h"

#include <QHash>
#include <QSet>

namespace tovrin {

// Logs under the graph recorder's tag, so messages about a copy appear with those of the recorder
// it writes through.
GraphDuplicationChangelogRecorder::GraphDuplicationChangelogRecorder(std::shared_ptr<GraphChangelogRecorder> recorder)
    : m_recorder(std::move(recorder)), m_log(AppLogger::tag(QStringLiteral("GraphChangelogRecorder"))) {}

void GraphDuplicationChangelogRecorder::insert(const QString& objectId, const char* objectType,
                                               const FieldMap& fields) {
    m_recorder->recordInsert(objectId, QString::fromLatin1(objectType), fields);
}

// The row type needs an id member, which becomes the record's object id. The template is defined
// in this source file, so only code here can instantiate it.
template <typename Row>
std::vector<Row> GraphDuplicationChangelogRecorder::recordWhereIn(db::Database& database, const db::Table<Row>& table,
                                                                  const char* column, const QStringList& ids,
                                                                  const char* objectType,
                                                                  FieldMap (*toMap)(const Row&)) {
    std::vector<Row> rows = db::selectWhereIn(database, table, column, ids);
    for (const Row& row : rows) {
        insert(row.id, objectType, toMap(row));
    }
    return rows;
}

qsizetype GraphDuplicationChangelogRecorder::recordDuplicationChangelogs(db::Database& database,
                                                                         const db::DuplicationContext& context) {
    QStringList newIds;
    for (const QString& oldId : context.mappedOldIds()) {
        const std::optional<QString> newId = context.getMappedId(oldId);
        if (!newId) {
            // Thrown while the ids are still being collected, so no record of this copy has been
            // written yet.
            throw StateError(QStringLiteral("No new id for duplicated id ") + oldId);
        }
        newIds << *newId;
    }
    // New ids are fresh, so those naming a row of `nodes` are exactly the copied nodes; the others are
    // the copies of parameters and events the context maps as well.
    const std::vector<db::Node> nodes = db::selectWhereIn(database, database.nodes(), "id", newIds);
    // Suppose the context maps a node, a parameter and an event to the new ids n2, p2 and e2. The
    // query finds only n2 in the node table, so the set holds n2, the list below becomes [n2] and
    // the method returns 1. The list keeps the order of the context's ids, whatever order the rows
    // were read in.
    QSet<QString> copiedNodes;
    for (const db::Node& row : nodes) {
        copiedNodes.insert(row.id);
    }
    QStringList nodeIds;
    for (const QString& id : newIds) {
        if (copiedNodes.contains(id)) {
            nodeIds << id;
        }
    }

    m_log->d(QStringLiteral("Recording duplication changelogs"),
             Json{{"duplicatedNodeCount", static_cast<qint64>(nodeIds.size())}});
    // Without a copied node the lookups below have nothing to search by, so nothing is recorded
    // even if the context maps other ids.
    if (nodeIds.isEmpty()) {
        return 0;
    }

    for (const db::Node& row : nodes) {
        insert(row.id, GraphChangelogRecorder::kNodesObjectType, GraphMapper::rowNodeToMap(row));
    }
    recordRelations(database, nodeIds);
    recordWhereIn(database, database.generalDatas(), "node_id", nodeIds, kGeneralDataObjectType, &generalDataToMap);
    recordWhereIn(database, database.maintenanceDatas(), "node_id", nodeIds, kMaintenanceDataObjectType,
                  &maintenanceDataToMap);
    recordWhereIn(database, database.remarks(), "node_id", nodeIds, kRemarkObjectType, &remarkToMap);
    recordMedia(database, nodeIds);
    recordWhereIn(database, database.performanceParameters(), "node_id", nodeIds, kPerformanceParameterObjectType,
                  &performanceParameterToMap);
    recordWhereIn(database, database.performanceValues(), "node_id", nodeIds, kPerformanceValueObjectType,
                  &performanceValueToMap);
    // Attachments refer to an event and not to a node, so the ids of the events just recorded are
    // kept for one more lookup.
    QStringList eventIds;
    for (const db::Event& row :
         recordWhereIn(database, database.events(), "node_id", nodeIds, kEventObjectType, &eventToMap)) {
        eventIds << row.id;
    }
    if (!eventIds.isEmpty()) {
        recordWhereIn(database, database.eventAttachments(), "event_id", eventIds, kEventAttachmentObjectType,
                      &eventAttachmentToMap);
    }
    return nodeIds.size();
}

// Records first and checks afterwards: a shortfall is logged as a warning and does not throw, so
// the copy and the remaining records go on.
void GraphDuplicationChangelogRecorder::recordRelations(db::Database& database, const QStringList& nodeIds) {
    // The relations ending at a copy: those among the copies and the new link to the copied root's parent.
    const std::vector<db::Relation> relations = db::selectWhereIn(database, database.relations(), "target_id", nodeIds);
    QSet<QString> targets;
    for (const db::Relation& row : relations) {
        insert(row.id, GraphChangelogRecorder::kRelationsObjectType, GraphMapper::rowRelationToMap(row));
        targets.insert(row.targetId);
    }
    // With copies a, b and c and relations ending at a and b only, 2 is less than 3, so the code
    // goes on and lists c as orphaned. With three relations it returns here without a log entry.
    if (static_cast<qsizetype>(relations.size()) >= nodeIds.size()) {
        return;
    }
    Json orphaned = Json::array();
    for (const QString& id : nodeIds) {
        if (!targets.contains(id)) {
            orphaned.push_back(id);
        }
    }
    m_log->w(
        QStringLiteral("Recorded relation changelog count differs from expected node count for duplicated subtree"),
        Json{{"nodeCount", static_cast<qint64>(nodeIds.size())},
             {"expectedRelationCount", static_cast<qint64>(nodeIds.size())},
             {"recordedRelationCount", static_cast<qint64>(relations.size())},
             {"orphanedNodeIds", orphaned}});
}

// Reads the media rows, then their join rows, then the images those name, with one lookup for each
// step. Records are written only after all three reads, so that each media row can be followed by
// its own images and join rows.
void GraphDuplicationChangelogRecorder::recordMedia(db::Database& database, const QStringList& nodeIds) {
    const std::vector<db::MediaData> media = db::selectWhereIn(database, database.mediaDatas(), "node_id", nodeIds);
    if (media.empty()) {
        return;
    }
    QStringList mediaIds;
    for (const db::MediaData& row : media) {
        mediaIds << row.id;
    }
    // Groups the join rows by media row, because the query returns those of all media rows in a
    // single list.
    QHash<QString, QList<db::MediaDataImage>> linksByMedia;
    QStringList imageIds;
    for (const db::MediaDataImage& link :
         db::selectWhereIn(database, database.mediaDataImages(), "media_data_id", mediaIds)) {
        linksByMedia[link.mediaDataId].append(link);
        imageIds << link.imageId;
    }
    QHash<QString, db::Image> imagesById;
    for (const db::Image& image : db::selectWhereIn(database, database.images(), "id", imageIds)) {
        imagesById.insert(image.id, image);
    }
    for (const db::MediaData& row : media) {
        insert(row.id, kMediaDataObjectType, mediaDataToMap(row));
        // A media row without join rows yields an empty list here, so only the row itself is
        // recorded.
        for (const db::MediaDataImage& link : linksByMedia.value(row.id)) {
            // A join row whose image is gone is still recorded; the image is not.
            const auto image = imagesById.constFind(link.imageId);
            if (image != imagesById.constEnd()) {
                // The join row names both the media row and the image, so it is recorded after
                // them.
                insert(image->id, kImageObjectType, imageToMap(*image));
            }
            insert(link.id, kMediaDataImageObjectType, mediaDataImageToMap(link));
        }
    }
}

// This and the maps below give the shared helper the one-argument signature that recordWhereIn
// takes as a function pointer. They all pass the same text form; changing it in one of them would
// make that kind's values differ in form from the rest.
FieldMap GraphDuplicationChangelogRecorder::generalDataToMap(const db::GeneralData& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::maintenanceDataToMap(const db::MaintenanceData& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::remarkToMap(const db::Remark& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::mediaDataToMap(const db::MediaData& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::imageToMap(const db::Image& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::mediaDataImageToMap(const db::MediaDataImage& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::performanceParameterToMap(const db::PerformanceParameter& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::performanceValueToMap(const db::PerformanceValue& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::eventToMap(const db::Event& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

FieldMap GraphDuplicationChangelogRecorder::eventAttachmentToMap(const db::EventAttachment& row) {
    return nodeDetailFieldMap(row, NodeDetailValueForm::text);
}

} // namespace tovrin
