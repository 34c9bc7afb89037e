/*
 * Reads a parameter's whole series from the repository, with no limit on its length.
 */
#include "features/node_info/domain/usecases/load_performance_values.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadPerformanceValues::LoadPerformanceValues(std::shared_ptr<PerformanceDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadPerformanceValues"))) {}

QCoro::Task<FailureOr<QList<PerformanceValue>>> LoadPerformanceValues::call(LoadPerformanceValuesParams params) {
    m_log->d(QStringLiteral("call: parameterId=") + params.parameterId);
    // The parameter id is the only filter; LoadLatestPerformanceValues adds a limit on the same
    // repository type.
    return m_repository->getValuesByParameterId(std::move(params.parameterId));
}

} // namespace tovrin
