#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "features/image_picker/data/datasources/image_picker.h"
#include "features/image_picker/data/datasources/image_picker_datasource.h"

#include <memory>

namespace tovrin {

class ImagePickerDatasourceImpl final : public ImagePickerDatasource {
public:
    static constexpr int kCameraMaxWidth = 1920;
    static constexpr int kCameraMaxHeight = 1920;
    static constexpr int kCameraImageQuality = 95;

    ImagePickerDatasourceImpl(std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<ImagePicker> imagePicker,
                              std::shared_ptr<ImageStorageService> imageStorage);

    QCoro::Task<QStringList> pickTempImageFromCamera() override;
    QCoro::Task<QStringList> pickTempImagesFromGallery() override;
    QCoro::Task<QStringList> saveFilesToPermanentStorage(QStringList files) override;
    // Only files inside the storage folder's images and attachments folders are deleted: a path that
    // cannot be placed there is skipped (and logged), so a bad row never deletes a file of the user's.
    QCoro::Task<void> deleteFilesFromPermanentStorage(QStringList files) override;

    // The extension of a file's name from its last dot, the dot included and the letter case kept;
    // empty when the name has no dot.
    static QString extensionOf(const QString& file);

private:
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<ImagePicker> m_imagePicker;
    std::shared_ptr<ImageStorageService> m_imageStorage;
};

std::shared_ptr<ImagePickerDatasource> createImagePickerDatasource(std::shared_ptr<IdGenerator> idGenerator,
                                                                   std::shared_ptr<ImagePicker> imagePicker,
                                                                   std::shared_ptr<ImageStorageService> imageStorage);

} // namespace tovrin
