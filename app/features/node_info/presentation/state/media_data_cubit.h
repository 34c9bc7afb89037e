#pragma once

#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/presentation/state/expandable_entity_cubit.h"
#include "features/node_info/presentation/state/media_data_state.h"

#include <QList>
#include <QStringList>

#include <memory>

namespace tovrin {

class CreateMediaData;
class DuplicateMediaData;
class ImageStorageService;
class LoadMediaData;
class RemoveImagesFromMediaData;

// One node's photos, as media items (one per add): loads them, adds the photos picked at once as one
// media item, takes photos out, and tells how much room they take against the limit per node. Its copy
// to a duplicated node exists, but a single-node duplicate does not take photos.
class MediaDataCubit final : public ExpandableEntityCubit<MediaData, MediaDataState> {
    Q_OBJECT
public:
    // The photos of one node may take 200 MB.
    static constexpr qint64 kMaxTotalImagesBytes = 200LL * 1024 * 1024;

    MediaDataCubit(std::shared_ptr<CreateMediaData> createMediaData,
                   std::shared_ptr<DuplicateMediaData> duplicateMediaData,
                   std::shared_ptr<ImageStorageService> imageStorageService,
                   std::shared_ptr<LoadMediaData> loadMediaData,
                   std::shared_ptr<RemoveImagesFromMediaData> removeImagesFromMediaData, QObject* parent = nullptr);

    // One media item holding the stored photos (paths as rows store them), then a reload. Answers the
    // item, or the failure (also shown as the error state).
    QCoro::Task<FailureOr<MediaData>> createData(QStringList imagePaths, QString name, QString nodeId, QString userId);
    // Takes the images out of the media item, then reloads. Answers the ids of the images whose rows went
    // because no media item holds them any more (only their files may be deleted); a failure is also
    // shown as the error state.
    QCoro::Task<FailureOr<QStringList>> removeImagesFromMediaData(QList<Image> images, QString mediaDataId,
                                                                  QString nodeId);

    // The bytes of the stored photos of the loaded media items, read from the disk at each call; a photo
    // whose file is missing, or whose stored path leads outside the storage folder, counts 0.
    qint64 totalImagesSizeBytes() const;
    // Whether that many more bytes would take the photos past the limit (reaching it is allowed).
    bool wouldExceedSizeLimit(qint64 additionalBytes) const;

    const std::shared_ptr<ImageStorageService>& imageStorageService() const { return m_imageStorageService; }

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
