#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovrin {

namespace {

const QString kImagePickerDsTag = QStringLiteral("ImagePickerDs");

void logPickerDs(const QString& message, const Json& data = Json()) {
    AppLogger::crud()->d(message, data, kImagePickerDsTag);
}

// Copies beside the target and renames, so a copy cut off half-way never leaves a broken photo in the
// images folder.
void copyIntoPlace(const QString& source, const QString& target) {
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        throw TovrinException(QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + target);
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        throw TovrinException(QStringLiteral("cannot move the copy into place: ") + target);
    }
}

} // namespace

ImagePickerDatasourceImpl::ImagePickerDatasourceImpl(std::shared_ptr<IdGenerator> idGenerator,
                                                     std::shared_ptr<ImagePicker> imagePicker,
                                                     std::shared_ptr<ImageStorageService> imageStorage)
    : m_idGenerator(std::move(idGenerator)), m_imagePicker(std::move(imagePicker)),
      m_imageStorage(std::move(imageStorage)) {}

QString ImagePickerDatasourceImpl::extensionOf(const QString& file) {
    const QString name = QFileInfo(file).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot) : QString();
}

QCoro::Task<QStringList> ImagePickerDatasourceImpl::pickTempImageFromCamera() {
    logPickerDs(QStringLiteral("pickTempImageFromCamera"));
    std::shared_ptr<ImagePicker> picker = m_imagePicker;
    auto picking = picker->pickImageFromCamera(kCameraMaxWidth, kCameraMaxHeight, kCameraImageQuality);
    const std::optional<QString> picked = co_await std::move(picking);
    if (!picked || picked->isEmpty()) {
        co_return QStringList();
    }
    logPickerDs(QStringLiteral("pickTempImageFromCamera: picked"));
    co_return QStringList{*picked};
}

QCoro::Task<QStringList> ImagePickerDatasourceImpl::pickTempImagesFromGallery() {
    logPickerDs(QStringLiteral("pickTempImagesFromGallery"));
    std::shared_ptr<ImagePicker> picker = m_imagePicker;
    auto picking = picker->pickMultiImage();
    const QStringList picked = co_await std::move(picking);
    if (picked.isEmpty()) {
        co_return QStringList();
    }
    logPickerDs(QStringLiteral("pickTempImagesFromGallery: picked"), Json{{"fileCount", picked.size()}});
    co_return picked;
}

QCoro::Task<QStringList> ImagePickerDatasourceImpl::saveFilesToPermanentStorage(QStringList files) {
    logPickerDs(QStringLiteral("saveFilesToPermanentStorage"), Json{{"fileCount", files.size()}});
    std::shared_ptr<ImageStorageService> storage = m_imageStorage;
    std::shared_ptr<IdGenerator> ids = m_idGenerator;
    auto folderTask = storage->getImagesDirectory();
    const QDir images = co_await std::move(folderTask);
    const QString imagesPath = images.absolutePath();
    QStringList copies;
    for (const QString& file : files) {
        const QString target = SyncFilePathValidator::resolveWithin(imagesPath, ids->generate() + extensionOf(file));
        copyIntoPlace(file, target);
        copies << target;
    }
    logPickerDs(QStringLiteral("saveFilesToPermanentStorage: saved"), Json{{"fileCount", copies.size()}});
    co_return copies;
}

QCoro::Task<void> ImagePickerDatasourceImpl::deleteFilesFromPermanentStorage(QStringList files) {
    logPickerDs(QStringLiteral("deleteFilesFromPermanentStorage"), Json{{"fileCount", files.size()}});
    std::shared_ptr<ImageStorageService> storage = m_imageStorage;
    if (!storage->cachedBaseFolder()) {
        auto initializing = storage->initialize();
        co_await std::move(initializing);
    }
    for (const QString& file : files) {
        const QString resolved = storage->resolveStoredPath(file);
        if (resolved.isEmpty()) {
            AppLogger::crud()->w(QStringLiteral("deleteFilesFromPermanentStorage: not a stored file, kept"),
                                 Json{{"path", file}}, {}, kImagePickerDsTag);
            continue;
        }
        const QFileInfo info(resolved);
        if (!info.exists() && !info.isSymLink()) {
            continue;
        }
        if (info.isDir() && !info.isSymLink()) {
            AppLogger::crud()->w(QStringLiteral("deleteFilesFromPermanentStorage: not a stored file, kept"),
                                 Json{{"path", file}}, {}, kImagePickerDsTag);
            continue;
        }
        if (!QFile::remove(resolved)) {
            throw TovrinException(QStringLiteral("cannot delete ") + resolved);
        }
    }
    logPickerDs(QStringLiteral("deleteFilesFromPermanentStorage: deleted"));
}

std::shared_ptr<ImagePickerDatasource> createImagePickerDatasource(std::shared_ptr<IdGenerator> idGenerator,
                                                                   std::shared_ptr<ImagePicker> imagePicker,
                                                                   std::shared_ptr<ImageStorageService> imageStorage) {
    return std::make_shared<ImagePickerDatasourceImpl>(std::move(idGenerator), std::move(imagePicker),
                                                       std::move(imageStorage));
}

} // namespace tovrin
