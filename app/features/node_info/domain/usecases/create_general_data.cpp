/*
 * Builds a parameter from the caller's key and value, awaits its insert and answers the entity
 * built here, or the repository's failure.
 */
#include "features/node_info/domain/usecases/create_general_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

CreateGeneralData::CreateGeneralData(std::shared_ptr<GeneralDataRepository> repository,
                                     std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("CreateGeneralData"))) {}

QCoro::Task<FailureOr<GeneralData>> CreateGeneralData::call(CreateGeneralDataParams params) {
    m_log->d(QStringLiteral("call: key=") + params.key + QStringLiteral(", nodeId=") + params.nodeId);
    const DateTime now = m_clock->now();
    // The literal 0 fills the sort order and params.sortOrder is not read, so a caller passing 5
    // still gets 0. The last two arguments share one reading, which keeps both times equal.
    const GeneralData generalData(m_idGenerator->generate(), params.userId, params.nodeId, params.key, params.value, 0,
                                  now, now);
    auto task = m_repository->createGeneralData(generalData);
    const FailureOr<qint64> created = co_await std::move(task);
    co_return created.map([&generalData](qint64) { return generalData; });
}

} // namespace tovrin
