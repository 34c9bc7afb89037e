/*
 * Builds a dated value from the params, awaits its insert and answers the entity built here, or
 * the repository's failure.
 */
#include "features/node_info/domain/usecases/create_performance_value.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

CreatePerformanceValue::CreatePerformanceValue(std::shared_ptr<PerformanceDataRepository> repository,
                                               std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("CreatePerformanceValue"))) {}

QCoro::Task<FailureOr<PerformanceValue>> CreatePerformanceValue::call(CreatePerformanceValueParams params) {
    m_log->d(QStringLiteral("call: parameterId=") + params.parameterId + QStringLiteral(", value=") + params.value);
    // The value carries a single time, so the clock is read in place. The order in which the id is
    // drawn and the clock read is not fixed, as C++ leaves the order of constructor arguments
    // open.
    const PerformanceValue value(m_idGenerator->generate(), params.parameterId, params.userId, params.nodeId,
                                 params.value, std::nullopt, m_clock->now());
    auto task = m_repository->createValue(value);
    const FailureOr<qint64> created = co_await std::move(task);
    co_return created.map([&value](qint64) { return value; });
}

} // namespace tovrin
