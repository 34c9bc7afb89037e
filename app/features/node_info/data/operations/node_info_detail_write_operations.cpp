/*
 * Inserts one maintenance data row or one remark per call. Each method checks the model's node,
 * inserts the row and records the change inside a single transaction, then logs and returns the
 * row id the insert gave. The two methods share the database, the recorder and the logger but call
 * neither each other nor anything that must run first.
 */
#include "features/node_info/data/operations/node_info_detail_write_operations.h"

#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

NodeInfoDetailWriteOperations::NodeInfoDetailWriteOperations(std::shared_ptr<db::Database> database,
                                                             std::shared_ptr<NodeInfoChangelogRecorder> recorder)
    : m_database(std::move(database)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("NodeInfoWriteOps"))) {}

qint64 NodeInfoDetailWriteOperations::createMaintenanceData(const MaintenanceDataModel& model) {
    m_log->d(QStringLiteral("Creating maintenance data"), Json{{"id", model.id()}});
    const qint64 rowId = m_database->transaction([&] {
        // Checked before the insert and inside the same transaction, so a throw here leaves
        // neither a row nor a change record.
        LocalWriteProjectGuard(*m_database, *m_recorder).requireNode(model.nodeId());
        const qint64 inserted = m_database->insert(model.toCompanion());
        // Recorded after the insert, so an insert that throws, as for an id already stored, is
        // never recorded.
        m_recorder->recordMaintenanceDataInsert(model);
        return inserted;
    });
    AppLogger::db()->i(QStringLiteral("MaintenanceData created"),
                       Json{{"id", model.id()}, {"nodeId", model.nodeId()}, {"key", model.key()}});
    return rowId;
}

qint64 NodeInfoDetailWriteOperations::createRemark(const RemarkModel& model) {
    m_log->d(QStringLiteral("Creating remark"), Json{{"id", model.id()}});
    const qint64 rowId = m_database->transaction([&] {
        LocalWriteProjectGuard(*m_database, *m_recorder).requireNode(model.nodeId());
        const qint64 inserted = m_database->insert(model.toCompanion());
        m_recorder->recordRemarkInsert(model);
        return inserted;
    });
    // Reached once the transaction has returned, so a rolled back remark is not logged as created.
    AppLogger::db()->i(QStringLiteral("Remark created"), Json{{"id", model.id()}, {"nodeId", model.nodeId()}});
    return rowId;
}

} // namespace tovrin
