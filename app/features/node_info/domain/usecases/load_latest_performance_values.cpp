/*
 * Forwards a bounded query for a parameter's newest values to the repository.
 */
#include "features/node_info/domain/usecases/load_latest_performance_values.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadLatestPerformanceValues::LoadLatestPerformanceValues(std::shared_ptr<PerformanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadLatestPerformanceValues"))) {}

QCoro::Task<FailureOr<QList<PerformanceValue>>>
LoadLatestPerformanceValues::call(LoadLatestPerformanceValuesParams params) {
    m_log->d(QStringLiteral("call: parameterId=") + params.parameterId + QStringLiteral(", limit=") +
             QString::number(params.limit));
    // The limit is passed on unchecked, so zero or a negative value reaches the repository too.
    // With 5, the query asks for at most 5.
    return m_repository->getLatestValues(std::move(params.parameterId), params.limit);
}

} // namespace tovrin
