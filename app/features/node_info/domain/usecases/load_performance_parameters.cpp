/*
 * Sends a node id to the performance repository and answers the parameters it finds.
 */
#include "features/node_info/domain/usecases/load_performance_parameters.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadPerformanceParameters::LoadPerformanceParameters(std::shared_ptr<PerformanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadPerformanceParameters"))) {}

QCoro::Task<FailureOr<QList<PerformanceParameter>>>
LoadPerformanceParameters::call(LoadPerformanceParametersParams params) {
    // Written when call runs, whether or not the caller ever awaits the task.
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    return m_repository->getParametersByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
