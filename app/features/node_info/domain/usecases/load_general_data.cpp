/*
 * Answers a node's nameplate parameters by forwarding the id to the repository.
 */
#include "features/node_info/domain/usecases/load_general_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadGeneralData::LoadGeneralData(std::shared_ptr<GeneralDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadGeneralData"))) {}

QCoro::Task<FailureOr<QList<GeneralData>>> LoadGeneralData::call(LoadGeneralDataParams params) {
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    // The list and its order come back untouched, and a failure reaches the caller the same way.
    return m_repository->getGeneralDataListByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
