/*
 * Stores a performance parameter under a fresh update time and answers that version.
 */
#include "features/node_info/domain/usecases/update_performance_parameter.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

UpdatePerformanceParameter::UpdatePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository,
                                                       std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("UpdatePerformanceParameter"))) {}

QCoro::Task<FailureOr<PerformanceParameter>> UpdatePerformanceParameter::call(UpdatePerformanceParameterParams params) {
    m_log->d(QStringLiteral("call: id=") + params.parameter.id());
    PerformanceParameter::Changes changes;
    // Replaces whatever update time the caller put in the parameter.
    changes.updatedAt = m_clock->now();
    const PerformanceParameter updated = params.parameter.copyWith(changes);
    // The repository call is made here; its task is awaited on the next line, before the answer is
    // formed.
    auto task = m_repository->updateParameter(updated);
    const FailureOr<int> stored = co_await std::move(task);
    // Success yields the updated parameter whatever the int is.
    co_return stored.map([&updated](int) { return updated; });
}

} // namespace tovrin
