/*
 * Looks up a node's maintenance data by passing its id to the repository.
 */
#include "features/node_info/domain/usecases/load_maintenance_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadMaintenanceData::LoadMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadMaintenanceData"))) {}

QCoro::Task<FailureOr<QList<MaintenanceData>>> LoadMaintenanceData::call(LoadMaintenanceDataParams params) {
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    // Returned without co_await, so call adds no step between the repository's task and the
    // caller's await.
    return m_repository->getMaintenanceDataByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
