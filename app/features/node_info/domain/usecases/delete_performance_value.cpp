/*
 * Logs the id and hands the deletion to the repository, answering with the repository's own task.
 */
#include "features/node_info/domain/usecases/delete_performance_value.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DeletePerformanceValue::DeletePerformanceValue(std::shared_ptr<PerformanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("DeletePerformanceValue"))) {}

QCoro::Task<FailureOr<int>> DeletePerformanceValue::call(DeletePerformanceValueParams params) {
    m_log->d(QStringLiteral("call: id=") + params.id);
    // Moving leaves params.id unspecified, so nothing may read it after this line.
    return m_repository->deleteValue(std::move(params.id));
}

} // namespace tovrin
