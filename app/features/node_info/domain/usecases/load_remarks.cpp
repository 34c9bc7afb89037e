/*
 * Logs a node id and lets the repository fetch the remarks.
 */
#include "features/node_info/domain/usecases/load_remarks.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadRemarks::LoadRemarks(std::shared_ptr<RemarkRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadRemarks"))) {}

QCoro::Task<FailureOr<QList<Remark>>> LoadRemarks::call(LoadRemarksParams params) {
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    // Whatever order or failure the repository gives is what the caller gets.
    return m_repository->getRemarksByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
