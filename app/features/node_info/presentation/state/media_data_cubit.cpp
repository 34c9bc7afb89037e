/*
 * Manages the photo items of one node: loading, duplicating, creating, and removing images from an
 * item. Loading and duplicating run through functions given to the base class, while the two
 * changes go through mutateAndReload with the node id, so the shown list follows what was stored.
 * It also adds up the disk space of the listed images, which lets a caller test an upload against
 * the size limit beforehand.
 */
#include "features/node_info/presentation/state/media_data_cubit.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/node_info/domain/usecases/duplicate_media_data.h"
#include "features/node_info/domain/usecases/load_media_data.h"
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"

#include <QFileInfo>

namespace tovrin {

namespace {

const QString kMediaDataTag = QStringLiteral("MediaDataCubit");

} // namespace

MediaDataCubit::MediaDataCubit(std::shared_ptr<CreateMediaData> createMediaData,
                               std::shared_ptr<DuplicateMediaData> duplicateMediaData,
                               std::shared_ptr<ImageStorageService> imageStorageService,
                               std::shared_ptr<LoadMediaData> loadMediaData,
                               std::shared_ptr<RemoveImagesFromMediaData> removeImagesFromMediaData, QObject* parent)
    : ExpandableEntityCubit(
          [useCase = std::move(loadMediaData)](const QString& nodeId) {
              return useCase->call(LoadMediaDataParams{nodeId});
          },
          [useCase = std::move(duplicateMediaData)](const MediaData& source, const QString& toNodeId) {
              return useCase->call(DuplicateMediaDataParams{source, toNodeId});
          },
          QStringLiteral("MediaDataCubit"), MediaDataInitial{}, parent),
      m_createMediaData(std::move(createMediaData)), m_imageStorageService(std::move(imageStorageService)),
      m_removeImagesFromMediaData(std::move(removeImagesFromMediaData)) {}

// Expects paths in the form rows store, as InfoActionsService prepares them with toRelativePath;
// they are passed on unchanged. The size limit is not tested here, so a caller that wants it
// enforced asks wouldExceedSizeLimit first.
QCoro::Task<FailureOr<MediaData>> MediaDataCubit::createData(QStringList imagePaths, QString name, QString nodeId,
                                                             QString userId) {
    const auto imageCount = static_cast<qint64>(imagePaths.size());
    AppLogger::userAction()->i(QStringLiteral("Media created: \"") + name + QLatin1Char('"'),
                               Json{{"action", "create"},
                                    {"entity", "media"},
                                    {"details", Json{{"name", name}, {"nodeId", nodeId}, {"imageCount", imageCount}}}},
                               kMediaDataTag);
    log()->d(QStringLiteral("createData: name=") + name + QStringLiteral(", nodeId=") + nodeId +
             QStringLiteral(", images=") + QString::number(imageCount));
    // The lambda holds its own copies of the use case and all arguments, because this function is
    // no coroutine and its parameters end when it returns the task. It does not capture this.
    return mutateAndReload(
        QStringLiteral("createData"),
        [useCase = m_createMediaData, name, nodeId, userId, imagePaths] {
            return useCase->call(CreateMediaDataParams{name, nodeId, userId, imagePaths});
        },
        nodeId);
}

QCoro::Task<FailureOr<QStringList>> MediaDataCubit::removeImagesFromMediaData(QList<Image> images, QString mediaDataId,
                                                                              QString nodeId) {
    const auto imageCount = static_cast<qint64>(images.size());
    AppLogger::userAction()->i(QStringLiteral("Images removed from media"),
                               Json{{"action", "edit"},
                                    {"entity", "media"},
                                    {"entityId", mediaDataId},
                                    {"details", Json{{"nodeId", nodeId}, {"imageCount", imageCount}}}},
                               kMediaDataTag);
    log()->d(QStringLiteral("removeImagesFromMediaData: mediaDataId=") + mediaDataId + QStringLiteral(", images=") +
             QString::number(imageCount));
    // The use case needs only the item id and the images; the node id is there for the reload. The
    // string list it yields on success is passed on to the caller.
    return mutateAndReload(
        QStringLiteral("removeImagesFromMediaData"),
        [useCase = m_removeImagesFromMediaData, images, mediaDataId] {
            return useCase->call(RemoveImagesFromMediaDataParams{mediaDataId, images});
        },
        nodeId);
}

// Measures the files on disk at each call instead of keeping a running sum, so the result follows
// the current state and costs one file lookup per image with a path. An image listed in two items
// is counted twice.
qint64 MediaDataCubit::totalImagesSizeBytes() const {
    qint64 total = 0;
    for (const MediaData& media : state().dataList()) {
        for (const Image& image : media.images()) {
            const QString path = m_imageStorageService->resolveStoredPath(image.localPath());
            // An image whose stored path resolves to nothing has no local file to measure and adds
            // nothing to the total.
            if (path.isEmpty()) {
                continue;
            }
            const QFileInfo file(path);
            // A missing file or a directory counts as zero, so one lost photo does not stop the
            // sum.
            if (file.isFile()) {
                total += file.size();
            }
        }
    }
    return total;
}

bool MediaDataCubit::wouldExceedSizeLimit(qint64 additionalBytes) const {
    // The comparison is strict, so reaching the limit exactly is still allowed. With a limit of
    // 1000 and 600 bytes on disk, adding 400 gives false and adding 401 gives true.
    return additionalBytes + totalImagesSizeBytes() > kMaxTotalImagesBytes;
}

MediaDataState MediaDataCubit::buildLoadingState() const {
    return MediaDataLoading{};
}

MediaDataState MediaDataCubit::buildErrorState(const QString& message) const {
    return MediaDataError{message};
}

QCoro::Task<MediaDataState> MediaDataCubit::buildLoadedState(QList<MediaData> dataList) {
    co_return MediaDataLoaded{std::move(dataList)};
}

} // namespace tovrin
