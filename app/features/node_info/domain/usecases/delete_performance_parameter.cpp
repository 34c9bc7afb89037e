/*
 * Logs the id and hands the deletion to the repository, answering with the repository's own task.
 */
#include "features/node_info/domain/usecases/delete_performance_parameter.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DeletePerformanceParameter::DeletePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("DeletePerformanceParameter"))) {}

QCoro::Task<FailureOr<int>> DeletePerformanceParameter::call(DeletePerformanceParameterParams params) {
    m_log->d(QStringLiteral("call: id=") + params.id);
    // One call is enough, as the repository removes the parameter's values too. The id is moved
    // out, so log it before this.
    return m_repository->deleteParameter(std::move(params.id));
}

} // namespace tovrin
