#include "features/node_info/presentation/state/media_data_cubit.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/node_info/domain/usecases/duplicate_media_data.h"
#include "features/node_info/domain/usecases/load_media_data.h"
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"

namespace tovrin {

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
