/*
 * Copies the rows of a node subtree table by table, giving each copy a new id and rewriting its
 * references through the map in DuplicationContext. readSubtree loads rows and enters the node
 * ids; the methods for dependent rows then look up the new owner and drop a row whose owner has no
 * entry. Such a row is skipped silently, so order matters: nodes first, parameters before values,
 * events before attachments. createParentRelation links the copied root to the original's parent,
 * and duplicateProject copies a project row alone.
 */
#include "core/infrastructure/database/duplication/entity_duplicator.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QHash>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> duplicatorLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("EntityDuplicator"));
    return logger;
}

qint64 countOf(std::size_t size) {
    return static_cast<qint64>(size);
}

} // namespace

// Only ids that match a node row are registered in the map. The other tables are read by the full
// list of ids, so a row whose node is gone may come back here; the duplicate methods drop it later
// because its node has no entry.
SubtreeRows EntityDuplicator::readSubtree(DuplicationContext& context, const QStringList& ids) {
    SubtreeRows rows;
    rows.nodes = selectWhereIn(m_db, m_db.nodes(), "id", ids);
    QStringList nodeIds;
    for (const Node& node : rows.nodes) {
        nodeIds << node.id;
    }
    context.registerIds(nodeIds);
    // Selected by source, so relations leading out of the subtree are included, and the one from
    // the root's parent is not, unless that parent is in ids too. duplicateRelations filters out
    // the first kind; createParentRelation makes up for the second.
    rows.relations = selectWhereIn(m_db, m_db.relations(), "source_id", ids);
    rows.generalDatas = selectWhereIn(m_db, m_db.generalDatas(), "node_id", ids);
    rows.maintenanceDatas = selectWhereIn(m_db, m_db.maintenanceDatas(), "node_id", ids);
    rows.remarks = selectWhereIn(m_db, m_db.remarks(), "node_id", ids);
    return rows;
}

// Uses getNewId, which enters a node on demand, so no node is skipped even if readSubtree did not
// register it. Each node may appear only once in the list: a repeated one would give two copies
// with the same id.
void EntityDuplicator::duplicateNodes(DuplicationContext& context, const std::vector<Node>& nodes) {
    duplicatorLog()->d(QStringLiteral("Duplicating nodes"), {{"sourceCount", countOf(nodes.size())}});
    std::vector<Node> copies;
    copies.reserve(nodes.size());
    qint64 duplicated = 0;
    for (const Node& node : nodes) {
        Node copy = node;
        copy.id = context.getNewId(node.id);
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
        ++duplicated;
    }
    m_db.insertMany(copies);
    duplicatorLog()->d(QStringLiteral("Duplicating nodes"), {{"duplicatedCount", duplicated}});
}

// Keeps only relations with both ends in the map. With A and B entered as A2 and B2, A to B
// becomes A2 to B2, while B to X, with X not entered, is dropped, so no copied relation points
// back into the original tree.
void EntityDuplicator::duplicateRelations(DuplicationContext& context, const std::vector<Relation>& relations) {
    duplicatorLog()->d(QStringLiteral("Duplicating relations"), {{"sourceCount", countOf(relations.size())}});
    std::vector<Relation> copies;
    copies.reserve(relations.size());
    qint64 duplicated = 0;
    for (const Relation& relation : relations) {
        const std::optional<QString> source = context.getMappedId(relation.sourceId);
        const std::optional<QString> target = context.getMappedId(relation.targetId);
        if (!source || !target) {
            continue;
        }
        Relation copy = relation;
        copy.id = context.generateId();
        copy.sourceId = *source;
        copy.targetId = *target;
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
        ++duplicated;
    }
    m_db.insertMany(copies);
    duplicatorLog()->d(QStringLiteral("Duplicating relations"), {{"duplicatedCount", duplicated}});
}

// The logged count is that of the rows received, including those skipped for lack of a mapped
// node.
void EntityDuplicator::duplicateGeneralDatas(DuplicationContext& context, const std::vector<GeneralData>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating general datas"), {{"sourceCount", countOf(rows.size())}});
    std::vector<GeneralData> copies;
    copies.reserve(rows.size());
    for (const GeneralData& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        GeneralData copy = row;
        copy.id = context.generateId();
        copy.nodeId = *nodeId;
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

void EntityDuplicator::duplicateMaintenanceDatas(DuplicationContext& context,
                                                 const std::vector<MaintenanceData>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating maintenance datas"), {{"sourceCount", countOf(rows.size())}});
    std::vector<MaintenanceData> copies;
    copies.reserve(rows.size());
    for (const MaintenanceData& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        MaintenanceData copy = row;
        copy.id = context.generateId();
        copy.nodeId = *nodeId;
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

void EntityDuplicator::duplicateRemarks(DuplicationContext& context, const std::vector<Remark>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating remarks"), {{"sourceCount", countOf(rows.size())}});
    std::vector<Remark> copies;
    copies.reserve(rows.size());
    for (const Remark& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        Remark copy = row;
        copy.id = context.generateId();
        copy.nodeId = *nodeId;
        copy.createdAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

void EntityDuplicator::duplicatePerformanceParameters(DuplicationContext& context,
                                                      const std::vector<PerformanceParameter>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating performance parameters"), {{"sourceCount", countOf(rows.size())}});
    std::vector<PerformanceParameter> copies;
    copies.reserve(rows.size());
    for (const PerformanceParameter& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        PerformanceParameter copy = row;
        // getNewId enters the parameter in the map, which duplicatePerformanceValues needs to
        // point a value at the copied parameter. It also puts the old parameter id into
        // mappedOldIds.
        copy.id = context.getNewId(row.id);
        copy.nodeId = *nodeId;
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

// A value hangs on both a node and a parameter, and both need an entry. Called before
// duplicatePerformanceParameters, with the parameter ids not registered otherwise, it would copy
// no row and report no error.
void EntityDuplicator::duplicatePerformanceValues(DuplicationContext& context,
                                                  const std::vector<PerformanceValue>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating performance values"), {{"sourceCount", countOf(rows.size())}});
    std::vector<PerformanceValue> copies;
    copies.reserve(rows.size());
    for (const PerformanceValue& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        const std::optional<QString> parameterId = context.getMappedId(row.parameterId);
        if (!nodeId || !parameterId) {
            continue;
        }
        PerformanceValue copy = row;
        copy.id = context.generateId();
        copy.nodeId = *nodeId;
        copy.parameterId = *parameterId;
        copy.createdAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

void EntityDuplicator::duplicateEvents(DuplicationContext& context, const std::vector<Event>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating events"), {{"sourceCount", countOf(rows.size())}});
    std::vector<Event> copies;
    copies.reserve(rows.size());
    for (const Event& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        Event copy = row;
        // Entered in the map so that duplicateEventAttachments can find the copied event.
        copy.id = context.getNewId(row.id);
        copy.nodeId = *nodeId;
        copy.createdAt = copy.updatedAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

// Attachments are tied to their event, not to a node: an event that duplicateEvents skipped got no
// entry there, so its attachments drop out here as well.
void EntityDuplicator::duplicateEventAttachments(DuplicationContext& context,
                                                 const std::vector<EventAttachment>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating event attachments"), {{"sourceCount", countOf(rows.size())}});
    std::vector<EventAttachment> copies;
    copies.reserve(rows.size());
    for (const EventAttachment& row : rows) {
        const std::optional<QString> eventId = context.getMappedId(row.eventId);
        if (!eventId) {
            continue;
        }
        EventAttachment copy = row;
        copy.id = context.generateId();
        copy.eventId = *eventId;
        copy.createdAt = context.now();
        copies.push_back(std::move(copy));
    }
    m_db.insertMany(copies);
}

void EntityDuplicator::duplicateMediaDatasWithImages(DuplicationContext& context, const std::vector<MediaData>& rows) {
    duplicatorLog()->d(QStringLiteral("Duplicating media datas with images"), {{"sourceCount", countOf(rows.size())}});
    // The join rows and images of all the media are read with one statement per table and chunk, and the
    // copies go in one table at a time; ids and clock readings are still taken row by row in the order
    // of a copy that inserted each media row followed by its images.
    QStringList mediaIds;
    // Media whose node has no entry are left out before the reads, so their links and images are
    // not loaded for nothing.
    for (const MediaData& row : rows) {
        if (context.getMappedId(row.nodeId)) {
            mediaIds << row.id;
        }
    }
    QHash<QString, std::vector<MediaDataImage>> linksByMedia;
    QStringList imageIds;
    for (MediaDataImage& link : selectWhereIn(m_db, m_db.mediaDataImages(), "media_data_id", mediaIds)) {
        imageIds << link.imageId;
        // The link is moved only after its image id and media id have been read.
        linksByMedia[link.mediaDataId].push_back(std::move(link));
    }
    QHash<QString, Image> imagesById;
    // Keyed by id, so an image named by several links is held once; the loop below still makes a
    // separate copy for each link. If two media rows both link one image, the result is two image
    // rows and two links.
    for (const Image& image : selectWhereIn(m_db, m_db.images(), "id", imageIds)) {
        imagesById.insert(image.id, image);
    }

    std::vector<MediaData> mediaCopies;
    std::vector<Image> imageCopies;
    std::vector<MediaDataImagesCompanion> linkCopies;
    for (const MediaData& row : rows) {
        const std::optional<QString> nodeId = context.getMappedId(row.nodeId);
        if (!nodeId) {
            continue;
        }
        MediaData copy = row;
        copy.id = context.generateId();
        copy.nodeId = *nodeId;
        copy.createdAt = copy.updatedAt = context.now();
        const auto links = linksByMedia.constFind(row.id);
        if (links != linksByMedia.constEnd()) {
            for (const MediaDataImage& link : *links) {
                const auto image = imagesById.constFind(link.imageId);
                if (image == imagesById.constEnd()) {
                    continue;
                }
                // The copy keeps local_path and global_path, so both rows name the same stored file.
                Image imageCopy = *image;
                imageCopy.id = context.generateId();
                imageCopy.createdAt = imageCopy.updatedAt = context.now();
                // Built before imageCopy is moved away, since the link needs its id. For the same
                // reason the media copy is moved only after this inner loop.
                linkCopies.push_back(MediaDataImagesCompanion::insert(context.generateId(), copy.id, imageCopy.id));
                imageCopies.push_back(std::move(imageCopy));
            }
        }
        mediaCopies.push_back(std::move(copy));
    }
    // Links go in last, so that the media row and the image row each one names are already there.
    m_db.insertMany(mediaCopies);
    m_db.insertMany(imageCopies);
    m_db.insertMany(linkCopies);
}

// The new id is not entered in the map, so the return value is how the caller learns it. Of the
// source row only the description is carried over.
QString EntityDuplicator::duplicateProject(DuplicationContext& context, const QString& newName, const Project& source) {
    QString newId = context.generateId();
    const DateTime now = context.now();
    // added_at is left to its default: the copy arrives now.
    m_db.insert(
        ProjectsCompanion::insert(newId, newName, context.userId(), now, now, {.description = source.description}));
    return newId;
}

// Returns true only after inserting a relation. In both false cases nothing is written here, and
// the rows copied earlier stay as a tree without a parent.
bool EntityDuplicator::createParentRelation(DuplicationContext& context, const QString& sourceRootId,
                                            const QString& projectId) {
    duplicatorLog()->d(QStringLiteral("Creating parent relation for duplicated root"),
                       {{"originalRootId", sourceRootId}, {"projectId", projectId}});
    // Only a relation of the root's own project is its parent: a stray one of another project is no parent.
    // A root with several parents (bad data from a peer) hangs its copy under the parent whose number the
    // tree shows for it: parents number their children in the order of their first relation (created_at,
    // then id), and the one met last gives the number.
    std::optional<QString> parentId;
    // The innermost SELECT finds the root's parents, the window function ranks all relations of
    // each parent in this project, and position 1 is that parent's first. Say P1 has relations
    // from times 10 and 30, the later one to the root, and P2 has one from time 20 to the root:
    // the firsts are 10 and 20, so P2 wins, although P1's own link to the root is newer.
    const std::vector<SqlRow> parents = m_db.customSelect(
        QStringLiteral("WITH firsts AS (SELECT source_id, created_at, id, ROW_NUMBER() OVER (PARTITION BY source_id "
                       "ORDER BY created_at, id) AS position FROM relations WHERE project_id = ? AND source_id IN "
                       "(SELECT source_id FROM relations WHERE target_id = ? AND project_id = ?)) "
                       "SELECT source_id FROM firsts WHERE position = 1 ORDER BY created_at DESC, id DESC LIMIT 1"),
        {projectId, sourceRootId, projectId});
    if (!parents.empty()) {
        parentId = parents.front().value(QStringLiteral("source_id")).toText();
    }
    // Looked up before the parent check so that the first warning can report it too, as null if
    // the root was never entered.
    const std::optional<QString> mappedRootId = context.getMappedId(sourceRootId);
    if (!parentId) {
        duplicatorLog()->w(
            QStringLiteral("Parent relation missing for duplicated root \u2014 duplicated tree left as orphan"),
            {{"originalRootId", sourceRootId}, {"mappedRootId", jsonOrNull(mappedRootId)}, {"projectId", projectId}});
        return false;
    }
    if (!mappedRootId) {
        duplicatorLog()->w(
            QStringLiteral(
                "Mapped root id missing while creating parent relation \u2014 duplicated tree left as orphan"),
            {{"originalRootId", sourceRootId}, {"projectId", projectId}});
        return false;
    }
    const DateTime now = context.now();
    // The source end is the original parent, not looked up in the map, so the copy becomes a
    // sibling of the root it was made from.
    m_db.insert(RelationsCompanion::insert(
        context.generateId(), context.userId(), projectId, *parentId, *mappedRootId, now, now,
        {.description = std::optional<QString>(QStringLiteral("Duplicated relation"))}));
    duplicatorLog()->d(QStringLiteral("Parent relation created for duplicated root"),
                       {{"originalRootId", sourceRootId}, {"mappedRootId", *mappedRootId}, {"projectId", projectId}});
    return true;
}

} // namespace tovrin::db
