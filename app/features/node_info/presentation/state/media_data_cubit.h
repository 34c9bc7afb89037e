#pragma once

#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/presentation/state/expandable_entity_cubit.h"
#include "features/node_info/presentation/state/media_data_state.h"

#include <memory>

namespace tovrin {

class CreateMediaData;
class DuplicateMediaData;
class ImageStorageService;
class LoadMediaData;
class RemoveImagesFromMediaData;

// One node's photos, as media items (one per add). Loads them; its copy to a duplicated node exists, but
// a single-node duplicate does not take photos.
class MediaDataCubit final : public ExpandableEntityCubit<MediaData, MediaDataState> {
    Q_OBJECT
public:
    MediaDataCubit(std::shared_ptr<CreateMediaData> createMediaData,
                   std::shared_ptr<DuplicateMediaData> duplicateMediaData,
                   std::shared_ptr<ImageStorageService> imageStorageService,
                   std::shared_ptr<LoadMediaData> loadMediaData,
                   std::shared_ptr<RemoveImagesFromMediaData> removeImagesFromMediaData, QObject* parent = nullptr);

protected:
    MediaDataState buildLoadingState() const override;
    MediaDataState buildErrorState(const QString& message) const override;
    QCoro::Task<MediaDataState> buildLoadedState(QList<MediaData> dataList) override;

private:
    // For the photo operations of the nameplate tab.
    std::shared_ptr<CreateMediaData> m_createMediaData;
    std::shared_ptr<ImageStorageService> m_imageStorageService;
    std::shared_ptr<RemoveImagesFromMediaData> m_removeImagesFromMediaData;
};

} // namespace tovrin
