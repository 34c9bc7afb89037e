/*
 * Logs the id and hands the deletion to the repository, answering with the repository's own task.
 */
#include "features/node_info/domain/usecases/delete_general_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DeleteGeneralData::DeleteGeneralData(std::shared_ptr<GeneralDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("DeleteGeneralData"))) {}

QCoro::Task<FailureOr<int>> DeleteGeneralData::call(DeleteGeneralDataParams params) {
    m_log->d(QStringLiteral("call: id=") + params.id);
    // The id is moved out here, so the log line above has to come first.
    return m_repository->deleteGeneralData(std::move(params.id));
}

} // namespace tovrin
