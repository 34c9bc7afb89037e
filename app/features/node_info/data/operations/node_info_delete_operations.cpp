/*
 * Deletes general data rows together with their change records and forwards image removal to a
 * media deleter over the same database and recorder. A general data delete checks, reads, deletes
 * and records in that order inside one transaction, so the row's removal and its record are kept
 * or undone together.
 */
#include "features/node_info/data/operations/node_info_delete_operations.h"

#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

NodeInfoDeleteOperations::NodeInfoDeleteOperations(std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                                   std::shared_ptr<db::Database> database)
    : m_database(database), m_recorder(recorder),
      m_mediaDeleter(std::make_shared<NodeInfoMediaDeleteOperations>(database, recorder)),
      m_log(AppLogger::tag(QStringLiteral("NodeInfoDeleteOps"))) {}

int NodeInfoDeleteOperations::deleteGeneralData(const QString& id) {
    m_log->d(QStringLiteral("Deleting general data"), Json{{"id", id}});
    // Declared outside the transaction so the log line after it can still name the node.
    QString nodeId;
    const int deleted = m_database->transaction([&] {
        LocalWriteProjectGuard(*m_database, *m_recorder)
            .requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kGeneralDataObjectType), id);
        // Read before the delete, because the change record is built from the row, which is gone
        // afterwards.
        const GeneralDataModel row =
            GeneralDataModel::fromRow(m_database->selectSingle(m_database->generalDatas(), db::Where::eq("id", id)));
        nodeId = row.nodeId();
        const int removed = m_database->deleteWhere(m_database->generalDatas(), db::Where::eq("id", id));
        m_recorder->recordGeneralDataDelete(row);
        return removed;
    });
    // Reached only when the transaction returned, so a delete that threw is never logged as done.
    AppLogger::db()->i(QStringLiteral("GeneralData deleted"), Json{{"id", id}, {"nodeId", nodeId}});
    return deleted;
}

QStringList NodeInfoDeleteOperations::removeImagesFromMediaData(const QList<ImageModel>& images,
                                                                const QString& mediaDataId) {
    return m_mediaDeleter->removeImagesFromMediaData(images, mediaDataId);
}

} // namespace tovrin
