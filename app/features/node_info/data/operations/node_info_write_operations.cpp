/*
 * Writes a node's details to the database together with their change records. General data is
 * handled here: inside one transaction the project guard runs first, then the row is written, then
 * the recorder is told. Maintenance data, remarks and media data go straight to sub-writers that
 * hold the same database and recorder. An exception inside a transaction leaves the method before
 * its closing log line.
 */
#include "features/node_info/data/operations/node_info_write_operations.h"

#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

// The database and the recorder are copied rather than moved because later initialisers still read
// the parameters; moving either one early would hand a sub-writer a null pointer. Only
// idGenerator, used once, is moved.
NodeInfoWriteOperations::NodeInfoWriteOperations(std::shared_ptr<NodeInfoChangelogRecorder> recorder,
                                                 std::shared_ptr<db::Database> database,
                                                 std::shared_ptr<IdGenerator> idGenerator)
    : m_database(database), m_recorder(recorder),
      m_mediaWriter(std::make_shared<NodeInfoMediaWriteOperations>(database, recorder, std::move(idGenerator))),
      m_detailWriter(std::make_shared<NodeInfoDetailWriteOperations>(database, recorder)),
      m_log(AppLogger::tag(QStringLiteral("NodeInfoWriteOps"))) {}

qint64 NodeInfoWriteOperations::createGeneralData(const GeneralDataModel& model) {
    m_log->d(QStringLiteral("Creating general data"), Json{{"id", model.id()}});
    const qint64 rowId = m_database->transaction([&] {
        // The guard comes before the insert, so a refused node stops the transaction with no row
        // written and no change recorded.
        LocalWriteProjectGuard(*m_database, *m_recorder).requireNode(model.nodeId());
        const qint64 inserted = m_database->insert(model.toCompanion());
        m_recorder->recordGeneralDataInsert(model);
        return inserted;
    });
    AppLogger::db()->i(QStringLiteral("GeneralData created"),
                       Json{{"id", model.id()}, {"nodeId", model.nodeId()}, {"key", model.key()}});
    return rowId;
}

int NodeInfoWriteOperations::updateGeneralData(const GeneralDataModel& model) {
    m_log->d(QStringLiteral("Updating general data"), Json{{"id", model.id()}});
    const int updated = m_database->transaction([&] {
        // The stored row's node and the one the update writes (it may move the row).
        LocalWriteProjectGuard guard(*m_database, *m_recorder);
        guard.requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kGeneralDataObjectType), model.id());
        guard.requireNode(model.nodeId());
        // The old row must be read before the update overwrites it: the recorder compares it with
        // the new model, and reading it afterwards would show no difference.
        const GeneralDataModel old = GeneralDataModel::fromRow(
            m_database->selectSingle(m_database->generalDatas(), db::Where::eq("id", model.id())));
        const int changed = m_database->update(model.toCompanion(), db::Where::eq("id", model.id()));
        m_recorder->recordGeneralDataUpdate(old, model);
        return changed;
    });
    // Reached only when the transaction did not throw, so a rolled-back update is not logged as
    // done.
    AppLogger::db()->i(QStringLiteral("GeneralData updated"), Json{{"id", model.id()}, {"key", model.key()}});
    return updated;
}

qint64 NodeInfoWriteOperations::createMaintenanceData(const MaintenanceDataModel& model) {
    return m_detailWriter->createMaintenanceData(model);
}

qint64 NodeInfoWriteOperations::createRemark(const RemarkModel& model) {
    return m_detailWriter->createRemark(model);
}

qint64 NodeInfoWriteOperations::createMediaData(const MediaDataModel& model) {
    return m_mediaWriter->createMediaData(model);
}

} // namespace tovrin
