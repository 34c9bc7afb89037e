/*
 * Builds a performance parameter from the params, awaits its insert and answers the entity built
 * here, or the repository's failure.
 */
#include "features/node_info/domain/usecases/create_performance_parameter.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

CreatePerformanceParameter::CreatePerformanceParameter(std::shared_ptr<PerformanceDataRepository> repository,
                                                       std::shared_ptr<IdGenerator> idGenerator,
                                                       std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("CreatePerformanceParameter"))) {}

QCoro::Task<FailureOr<PerformanceParameter>> CreatePerformanceParameter::call(CreatePerformanceParameterParams params) {
    m_log->d(QStringLiteral("call: name=") + params.name + QStringLiteral(", nodeId=") + params.nodeId);
    const DateTime now = m_clock->now();
    // Name and sort order go in as given, with no check here. Passing the same reading twice keeps
    // the created and updated times equal.
    const PerformanceParameter parameter(m_idGenerator->generate(), params.userId, params.nodeId, params.name,
                                         params.sortOrder, now, now);
    auto task = m_repository->createParameter(parameter);
    const FailureOr<qint64> created = co_await std::move(task);
    // The repository's value is a row id, while callers need the entity with its generated id, so
    // map swaps one for the other and leaves a failure as it is.
    co_return created.map([&parameter](qint64) { return parameter; });
}

} // namespace tovrin
