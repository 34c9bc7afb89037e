/*
 * Creates, updates and deletes performance parameters, and creates and deletes their values. Each
 * method runs in one transaction: the guard checks come first, then any read of the old row, then
 * the write, then the change record. A throw at any step therefore undoes what came before it.
 * Deleting a parameter takes its values with it. Values have no update here.
 */
#include "features/node_info/data/operations/node_info_performance_write_operations.h"

#include "core/shared/changelog/local_write_project_guard.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

NodeInfoPerformanceWriteOperations::NodeInfoPerformanceWriteOperations(
    std::shared_ptr<db::Database> database, std::shared_ptr<NodeInfoChangelogRecorder> recorder)
    : m_database(std::move(database)), m_recorder(std::move(recorder)),
      m_log(AppLogger::tag(QStringLiteral("PerfWriteOps"))) {}

qint64 NodeInfoPerformanceWriteOperations::createParameter(const PerformanceParameterModel& model) {
    m_log->d(QStringLiteral("Creating parameter"), Json{{"id", model.id()}, {"name", model.name()}});
    const qint64 rowId = m_database->transaction([&] {
        // Comes before the insert, so a node the guard turns down stops the work while nothing is
        // written yet.
        LocalWriteProjectGuard(*m_database, *m_recorder).requireNode(model.nodeId());
        const qint64 inserted = m_database->insert(model.toCompanion());
        m_recorder->recordPerformanceParameterInsert(model);
        return inserted;
    });
    AppLogger::db()->i(QStringLiteral("PerformanceParameter created"),
                       Json{{"id", model.id()}, {"nodeId", model.nodeId()}, {"name", model.name()}});
    return rowId;
}

int NodeInfoPerformanceWriteOperations::updateParameter(const PerformanceParameterModel& model) {
    m_log->d(QStringLiteral("Updating parameter"), Json{{"id", model.id()}});
    return m_database->transaction([&] {
        LocalWriteProjectGuard guard(*m_database, *m_recorder);
        // Two separate checks: one on the parameter already stored, one on the node the model
        // names, since the model may name another node than the stored row does.
        guard.requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kPerformanceParameterObjectType),
                               model.id());
        guard.requireNode(model.nodeId());
        // Must be read before the update, which overwrites the values the change record compares
        // with the model.
        const PerformanceParameterModel old = PerformanceParameterModel::fromRow(
            m_database->selectSingle(m_database->performanceParameters(), db::Where::eq("id", model.id())));
        const int changed = m_database->update(model.toCompanion(), db::Where::eq("id", model.id()));
        m_recorder->recordPerformanceParameterUpdate(old, model);
        return changed;
    });
}

int NodeInfoPerformanceWriteOperations::deleteParameter(const QString& parameterId) {
    m_log->d(QStringLiteral("Deleting parameter"), Json{{"id", parameterId}});
    return m_database->transaction([&] {
        // Checks the parameter by its id alone, as there is no model to take a node from.
        LocalWriteProjectGuard(*m_database, *m_recorder)
            .requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kPerformanceParameterObjectType),
                              parameterId);
        // Kept for the delete record further down, when the row no longer exists.
        const PerformanceParameterModel parameter = PerformanceParameterModel::fromRow(
            m_database->selectSingle(m_database->performanceParameters(), db::Where::eq("id", parameterId)));
        // Whole rows are read, not just counted, because each value gets a delete record of its
        // own. A parameter with three values gives three value records and then one for the
        // parameter.
        const std::vector<db::PerformanceValue> values =
            m_database->select(m_database->performanceValues(), db::Where::eq("parameter_id", parameterId));
        if (!values.empty()) {
            // The values go before their parameter, so none is left pointing at a parameter that
            // is gone.
            m_database->deleteWhere(m_database->performanceValues(), db::Where::eq("parameter_id", parameterId));
            for (const db::PerformanceValue& value : values) {
                m_recorder->recordPerformanceValueDelete(PerformanceValueModel::fromRow(value));
            }
        }
        // This count covers parameter rows; the values deleted above are not in it.
        const int deleted =
            m_database->deleteWhere(m_database->performanceParameters(), db::Where::eq("id", parameterId));
        m_recorder->recordPerformanceParameterDelete(parameter);
        return deleted;
    });
}

qint64 NodeInfoPerformanceWriteOperations::createValue(const PerformanceValueModel& model) {
    m_log->d(QStringLiteral("Creating value"), Json{{"id", model.id()}, {"parameterId", model.parameterId()}});
    const qint64 rowId = m_database->transaction([&] {
        LocalWriteProjectGuard guard(*m_database, *m_recorder);
        // The model carries both a node id and a parameter id, and each is checked on its own
        // before the insert.
        guard.requireNode(model.nodeId());
        guard.requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kPerformanceParameterObjectType),
                               model.parameterId());
        const qint64 inserted = m_database->insert(model.toCompanion());
        m_recorder->recordPerformanceValueInsert(model);
        return inserted;
    });
    // Logged after the transaction has returned, so a failed creation leaves just the debug line
    // above.
    AppLogger::db()->i(QStringLiteral("PerformanceValue created"),
                       Json{{"id", model.id()}, {"parameterId", model.parameterId()}});
    return rowId;
}

int NodeInfoPerformanceWriteOperations::deleteValue(const QString& valueId) {
    m_log->d(QStringLiteral("Deleting value"), Json{{"id", valueId}});
    return m_database->transaction([&] {
        LocalWriteProjectGuard(*m_database, *m_recorder)
            .requireStoredRow(QString::fromLatin1(NodeInfoChangelogRecorder::kPerformanceValueObjectType), valueId);
        // Read ahead of the delete because the record is made from the full value, while the
        // caller passes just its id. The parameter it belongs to is left as it is.
        const PerformanceValueModel value = PerformanceValueModel::fromRow(
            m_database->selectSingle(m_database->performanceValues(), db::Where::eq("id", valueId)));
        const int deleted = m_database->deleteWhere(m_database->performanceValues(), db::Where::eq("id", valueId));
        m_recorder->recordPerformanceValueDelete(value);
        return deleted;
    });
}

} // namespace tovrin
