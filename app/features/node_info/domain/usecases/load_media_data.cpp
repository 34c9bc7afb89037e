/*
 * Passes a node id to the repository to fetch photo groups, after logging it.
 */
#include "features/node_info/domain/usecases/load_media_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

LoadMediaData::LoadMediaData(std::shared_ptr<MediaDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("LoadMediaData"))) {}

QCoro::Task<FailureOr<QList<MediaData>>> LoadMediaData::call(LoadMediaDataParams params) {
    m_log->d(QStringLiteral("call: nodeId=") + params.nodeId);
    // The params object belongs to call, so the id can be moved out of it.
    return m_repository->getMediaDataListByNodeId(std::move(params.nodeId));
}

} // namespace tovrin
