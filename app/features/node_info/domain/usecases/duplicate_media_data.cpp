/*
 * Copies a photo group to another node by replacing id, node and times on the source, storing the
 * result and answering it.
 */
#include "features/node_info/domain/usecases/duplicate_media_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

DuplicateMediaData::DuplicateMediaData(std::shared_ptr<MediaDataRepository> repository,
                                       std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("DuplicateMediaData"))) {}

QCoro::Task<FailureOr<MediaData>> DuplicateMediaData::call(DuplicateMediaDataParams params) {
    m_log->d(QStringLiteral("call: sourceId=") + params.source.id() + QStringLiteral(", toNodeId=") + params.toNodeId);
    // Read once, so the copy's creation and update times are equal.
    const DateTime now = m_clock->now();
    MediaData::Changes changes;
    changes.id = m_idGenerator->generate();
    changes.nodeId = params.toNodeId;
    changes.createdAt = now;
    changes.updatedAt = now;
    const MediaData copy = params.source.copyWith(changes);
    auto task = m_repository->createMediaData(copy);
    const FailureOr<qint64> created = co_await std::move(task);
    // The repository's number is dropped in favour of the copy; a failure passes through. The
    // reference capture holds because copy lives in the coroutine frame.
    co_return created.map([&copy](qint64) { return copy; });
}

} // namespace tovrin
