/*
 * Offers performance parameters and their values as tasks, with reads going to the query
 * operations and writes to the write operations. A call logs its ids, then runs the blocking
 * operation in a lambda under handleRepositoryRequest, with entities and models converted inside
 * it. Parameters and values are tied by the parameter id: a caller gets parameters for a node
 * first, then asks for values by one parameter's id. No result is cached here, so a read goes to
 * the query operations again.
 */
#include "features/node_info/data/repositories/performance_data_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/data/repositories/node_info_entity_list.h"

namespace tovrin {

PerformanceDataRepositoryImpl::PerformanceDataRepositoryImpl(
    std::shared_ptr<NodeInfoPerformanceQueryOperations> queryOps,
    std::shared_ptr<NodeInfoPerformanceWriteOperations> writeOps)
    : m_queryOps(std::move(queryOps)), m_writeOps(std::move(writeOps)) {}

// The lambda owns copies of the query pointer and the node id, so it stays valid once this method
// has returned its task.
QCoro::Task<FailureOr<QList<PerformanceParameter>>>
PerformanceDataRepositoryImpl::getParametersByNodeId(QString nodeId) {
    AppLogger::repository()->d(QStringLiteral("Getting performance parameters"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<QList<PerformanceParameter>>(
        [queryOps = m_queryOps, nodeId]() -> QCoro::Task<QList<PerformanceParameter>> {
            co_return nodeInfoEntityList(queryOps->getParametersByNodeId(nodeId));
        });
}

QCoro::Task<FailureOr<qint64>> PerformanceDataRepositoryImpl::createParameter(PerformanceParameter parameter) {
    AppLogger::repository()->d(QStringLiteral("Creating performance parameter"),
                               Json{{"id", parameter.id()}, {"name", parameter.name()}});
    return handleRepositoryRequest<qint64>([writeOps = m_writeOps, parameter]() -> QCoro::Task<qint64> {
        co_return writeOps->createParameter(PerformanceParameterModel::fromEntity(parameter));
    });
}

// The update rewrites every column, so the entity must carry the full parameter and not just the
// changed fields. An id without a row makes the write throw, which reaches the caller as a failure
// instead of a count of 0.
QCoro::Task<FailureOr<int>> PerformanceDataRepositoryImpl::updateParameter(PerformanceParameter parameter) {
    AppLogger::repository()->d(QStringLiteral("Updating performance parameter"), Json{{"id", parameter.id()}});
    return handleRepositoryRequest<int>([writeOps = m_writeOps, parameter]() -> QCoro::Task<int> {
        co_return writeOps->updateParameter(PerformanceParameterModel::fromEntity(parameter));
    });
}

// Removes the parameter's values too, in the same transaction, but the count covers parameter rows
// only: deleting a parameter with 12 values gives 1, not 13.
QCoro::Task<FailureOr<int>> PerformanceDataRepositoryImpl::deleteParameter(QString parameterId) {
    AppLogger::repository()->d(QStringLiteral("Deleting performance parameter"), Json{{"id", parameterId}});
    return handleRepositoryRequest<int>([writeOps = m_writeOps, parameterId]() -> QCoro::Task<int> {
        co_return writeOps->deleteParameter(parameterId);
    });
}

QCoro::Task<FailureOr<QList<PerformanceValue>>>
PerformanceDataRepositoryImpl::getValuesByParameterId(QString parameterId) {
    AppLogger::repository()->d(QStringLiteral("Getting performance values"), Json{{"parameterId", parameterId}});
    return handleRepositoryRequest<QList<PerformanceValue>>(
        [queryOps = m_queryOps, parameterId]() -> QCoro::Task<QList<PerformanceValue>> {
            co_return nodeInfoEntityList(queryOps->getValuesByParameterId(parameterId));
        });
}

// The limit is handed on as given, with no range check here, so zero or a negative number reaches
// the query operations unchanged.
QCoro::Task<FailureOr<QList<PerformanceValue>>> PerformanceDataRepositoryImpl::getLatestValues(QString parameterId,
                                                                                               int limit) {
    AppLogger::repository()->d(QStringLiteral("Getting latest performance values"),
                               Json{{"parameterId", parameterId}, {"limit", limit}});
    return handleRepositoryRequest<QList<PerformanceValue>>(
        [queryOps = m_queryOps, parameterId, limit]() -> QCoro::Task<QList<PerformanceValue>> {
            co_return nodeInfoEntityList(queryOps->getLatestValues(parameterId, limit));
        });
}

// Values have no update call. Correcting one takes a deleteValue and a createValue, which are two
// separate transactions, so the first stays done if the second fails.
QCoro::Task<FailureOr<qint64>> PerformanceDataRepositoryImpl::createValue(PerformanceValue value) {
    AppLogger::repository()->d(QStringLiteral("Creating performance value"),
                               Json{{"id", value.id()}, {"parameterId", value.parameterId()}});
    return handleRepositoryRequest<qint64>([writeOps = m_writeOps, value]() -> QCoro::Task<qint64> {
        co_return writeOps->createValue(PerformanceValueModel::fromEntity(value));
    });
}

// An unknown id makes the write throw, so a success here means that a row was deleted.
QCoro::Task<FailureOr<int>> PerformanceDataRepositoryImpl::deleteValue(QString valueId) {
    AppLogger::repository()->d(QStringLiteral("Deleting performance value"), Json{{"id", valueId}});
    return handleRepositoryRequest<int>(
        [writeOps = m_writeOps, valueId]() -> QCoro::Task<int> { co_return writeOps->deleteValue(valueId); });
}

} // namespace tovrin
