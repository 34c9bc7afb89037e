#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"

#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/shared/changelog_replay/replay_tombstones.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QSet>

namespace tovrin::db {

namespace {

std::shared_ptr<TaggedLogger> cascadeLog() {
    static const std::shared_ptr<TaggedLogger> logger = AppLogger::tag(QStringLiteral("CascadeNodeDeletion"));
    return logger;
}

// Deletes the rows of `table` whose `column` names a row of `parentTable` whose node_id is one of the
// chunk. A sub-select per chunk keeps the bound values bounded without reading the parent ids first.
void deleteChildrenOfNodes(Database& db, const char* table, const char* column, const char* parentTable,
                           const QStringList& nodeIds) {
    for (const SqlParams& chunk : idChunks(nodeIds)) {
        const Where inChunk = Where::isIn("node_id", chunk);
        db.customUpdate(QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT id FROM %3 WHERE %4)")
                            .arg(QString::fromLatin1(table), QString::fromLatin1(column),
                                 QString::fromLatin1(parentTable), inChunk.sql),
                        inChunk.params);
    }
}

// The values of `column` of the rows of `table` whose `parentColumn` names a row of `parentTable` whose
// node_id is one of the nodes; NULLs left out.
QStringList selectChildrenTextOfNodes(Database& db, const char* table, const char* column, const char* parentColumn,
                                      const char* parentTable, const QStringList& nodeIds) {
    QStringList values;
    for (const SqlParams& chunk : idChunks(nodeIds)) {
        const Where inChunk = Where::isIn("node_id", chunk);
        for (const SqlRow& row :
             db.customSelect(QStringLiteral("SELECT %1 AS v FROM %2 WHERE %3 IN (SELECT id FROM %4 WHERE %5)")
                                 .arg(QString::fromLatin1(column), QString::fromLatin1(table),
                                      QString::fromLatin1(parentColumn), QString::fromLatin1(parentTable), inChunk.sql),
                             inChunk.params)) {
            const SqlValue& value = row.value(QStringLiteral("v"));
            if (value.isText()) {
                values << value.toText();
            }
        }
    }
    return values;
}

} // namespace

QStringList CascadeNodeDeletion::deleteNodeCascade(const QString& nodeId) {
    cascadeLog()->d(QStringLiteral("Deleting node cascade"), {{"nodeId", nodeId}});
    return m_db.transaction([&] {
        // Everything the cascade removes is noted as gone in the node's project, also the images its media
        // links name and the children its relations name when their rows have not arrived yet: a peer's
        // records of them that arrive later then settle instead of bringing them back.
        const auto project = m_db.customSelect(QStringLiteral("SELECT project_id FROM nodes WHERE id = ?"), {nodeId});
        if (!project.empty()) {
            ReplayTombstones tombstones(m_db);
            tombstones.note(project.front().value(QStringLiteral("project_id")).toText(),
                            tombstones.collect({QStringLiteral("nodes"), nodeId}));
        }
        const QStringList ids = TreeTraversal(m_db).collectDescendantNodeIds(nodeId, true);
        QStringList storedPaths = deleteNodeDetails(ids);
        cascadeLog()->d(QStringLiteral("Deleting media cascade for nodes"), {{"nodeCount", ids.size()}});
        storedPaths << deleteMediaCascade(ids, *cascadeLog());
        // Also removes the relation from the deleted node's parent. Two statements per chunk, so that
        // neither binds more than one chunk.
        deleteWhereIn(m_db, m_db.relations(), "source_id", ids);
        deleteWhereIn(m_db, m_db.relations(), "target_id", ids);
        deleteWhereIn(m_db, m_db.nodes(), "id", ids);
        cascadeLog()->i(QStringLiteral("Node cascade deleted successfully"),
                        {{"nodeId", nodeId}, {"nodeCount", ids.size()}});
        return storedPaths;
    });
}

QStringList CascadeNodeDeletion::deleteNodeDetails(const QStringList& nodeIds) {
    deleteWhereIn(m_db, m_db.remarks(), "node_id", nodeIds);
    deleteWhereIn(m_db, m_db.generalDatas(), "node_id", nodeIds);
    deleteWhereIn(m_db, m_db.maintenanceDatas(), "node_id", nodeIds);
    deleteChildrenOfNodes(m_db, "performance_values", "parameter_id", "performance_parameters", nodeIds);
    deleteWhereIn(m_db, m_db.performanceParameters(), "node_id", nodeIds);
    const QStringList attachmentPaths =
        selectChildrenTextOfNodes(m_db, "event_attachments", "file_path", "event_id", "events", nodeIds);
    deleteChildrenOfNodes(m_db, "event_attachments", "event_id", "events", nodeIds);
    deleteWhereIn(m_db, m_db.events(), "node_id", nodeIds);
    return attachmentPaths;
}

QStringList CascadeNodeDeletion::deleteMediaCascade(const QStringList& nodeIds, TaggedLogger& log) {
    const std::vector<MediaData> media = selectWhereIn(m_db, m_db.mediaDatas(), "node_id", nodeIds);
    if (media.empty()) {
        return {};
    }
    QStringList mediaIds;
    for (const MediaData& row : media) {
        mediaIds << row.id;
    }
    QStringList imageIds;
    QSet<QString> seenImages;
    for (const MediaDataImage& link : selectWhereIn(m_db, m_db.mediaDataImages(), "media_data_id", mediaIds)) {
        if (!seenImages.contains(link.imageId)) {
            seenImages.insert(link.imageId);
            imageIds << link.imageId;
        }
    }
    QStringList imagePaths;
    for (const Image& image : selectWhereIn(m_db, m_db.images(), "id", imageIds)) {
        imagePaths << image.localPath;
    }
    deleteWhereIn(m_db, m_db.mediaDataImages(), "media_data_id", mediaIds);
    deleteWhereIn(m_db, m_db.mediaDatas(), "node_id", nodeIds);
    deleteWhereIn(m_db, m_db.images(), "id", imageIds);
    log.d(QStringLiteral("Media cascade deleted"),
          {{"mediaDataCount", mediaIds.size()}, {"imageCount", imageIds.size()}});
    return imagePaths;
}

} // namespace tovrin::db
