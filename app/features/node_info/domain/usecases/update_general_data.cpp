/*
 * Gives a nameplate parameter a new update time, stores it and answers it.
 */
#include "features/node_info/domain/usecases/update_general_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

UpdateGeneralData::UpdateGeneralData(std::shared_ptr<GeneralDataRepository> repository, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("UpdateGeneralData"))) {}

QCoro::Task<FailureOr<GeneralData>> UpdateGeneralData::call(UpdateGeneralDataParams params) {
    m_log->d(QStringLiteral("call: id=") + params.generalData.id());
    GeneralData::Changes changes;
    changes.updatedAt = m_clock->now();
    // The given object stays as it was; the store and the answer both use this copy.
    const GeneralData updated = params.generalData.copyWith(changes);
    auto task = m_repository->updateGeneralData(updated);
    // The updated object lives in the coroutine frame, so it is still valid when the await
    // resumes.
    const FailureOr<int> stored = co_await std::move(task);
    co_return stored.map([&updated](int) { return updated; });
}

} // namespace tovrin
