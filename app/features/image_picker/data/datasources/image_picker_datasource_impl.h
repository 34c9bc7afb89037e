#pragma once

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/image_picker/data/datasources/image_picker.h"
#include "features/image_picker/data/datasources/image_picker_datasource.h"

#include <functional>
#include <memory>

namespace tovrin {

class ImagePickerDatasourceImpl final : public ImagePickerDatasource {
public:
    static constexpr int kCameraMaxWidth = 1920;
    static constexpr int kCameraMaxHeight = 1920;
    static constexpr int kCameraImageQuality = 95;

    // Copies source to target in one step; throws, naming the system's cause, when it cannot.
    using CopyFile = std::function<void(const QString& source, const QString& target)>;

    // An empty copy: copyIntoPlace.
    ImagePickerDatasourceImpl(std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<ImagePicker> imagePicker,
                              std::shared_ptr<ImageStorageService> imageStorage,
                              std::shared_ptr<StoredFileCleaner> cleaner, CopyFile copy = {});

    QCoro::Task<QStringList> pickTempImageFromCamera() override;
    QCoro::Task<QStringList> pickTempImagesFromGallery() override;
    // A save that fails part-way removes the copies it made before the failure and throws.
    QCoro::Task<QStringList> saveFilesToPermanentStorage(QStringList files) override;
    // Goes through the stored-file cleaner: only files inside the storage folder's images and attachments
    // folders that no row names are deleted, so a bad row, or a row of another project naming the same
    // file, never loses a file of the user's.
    QCoro::Task<void> deleteFilesFromPermanentStorage(QStringList files) override;

    // Writes a copy of source at target through a temporary file beside it, so a copy cut off half-way
    // never leaves a broken photo; the exception's text carries the system's words for the cause (a
    // missing source, a full disk, a read-only folder).
    static void copyIntoPlace(const QString& source, const QString& target);

    // The extension of a file's name from its last dot, the dot included and the letter case kept;
    // empty when the name has no dot.
    static QString extensionOf(const QString& file);

private:
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<ImagePicker> m_imagePicker;
    std::shared_ptr<ImageStorageService> m_imageStorage;
    std::shared_ptr<StoredFileCleaner> m_cleaner;
    CopyFile m_copy;
};

std::shared_ptr<ImagePickerDatasource> createImagePickerDatasource(std::shared_ptr<IdGenerator> idGenerator,
                                                                   std::shared_ptr<ImagePicker> imagePicker,
                                                                   std::shared_ptr<ImageStorageService> imageStorage,
                                                                   std::shared_ptr<StoredFileCleaner> cleaner);

} // namespace tovrin
