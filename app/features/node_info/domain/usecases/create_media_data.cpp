/*
 * Builds a whole photo group in memory, images first, and hands it to the repository in a single
 * call, so there is no separate insert per image here.
 */
#include "features/node_info/domain/usecases/create_media_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

CreateMediaData::CreateMediaData(std::shared_ptr<MediaDataRepository> repository,
                                 std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("CreateMediaData"))) {}

QCoro::Task<FailureOr<MediaData>> CreateMediaData::call(CreateMediaDataParams params) {
    m_log->d(QStringLiteral("call: name=") + params.name + QStringLiteral(", nodeId=") + params.nodeId +
             QStringLiteral(", images=") + QString::number(params.imagePaths.size()));
    const DateTime now = m_clock->now();
    QList<Image> images;
    images.reserve(params.imagePaths.size());
    // One id is drawn per path, so a path listed twice gives two images. With two paths the
    // generator is called three times, the last time for the group. An empty list leaves the group
    // without images, and it is still stored.
    for (const QString& path : params.imagePaths) {
        images.append(Image(m_idGenerator->generate(), path, std::nullopt, now, now));
    }
    // The image list is moved into the group and must not be used after this.
    const MediaData mediaData(m_idGenerator->generate(), params.userId, params.nodeId, params.name, now, now,
                              std::move(images));
    auto task = m_repository->createMediaData(mediaData);
    const FailureOr<qint64> created = co_await std::move(task);
    co_return created.map([&mediaData](qint64) { return mediaData; });
}

} // namespace tovrin
