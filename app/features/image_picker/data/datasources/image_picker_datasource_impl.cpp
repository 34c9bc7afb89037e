/*
 * Fetches picked paths from the platform picker, copies chosen files into the images folder under
 * generated names, and deletes stored ones through the cleaner. Picking copies nothing: the paths
 * it answers are still the picker's own, and a separate save call makes the lasting copies.
 * Failures leave as exceptions, for the repository to turn into failures. Saving and deleting
 * share the cleaner, which also takes back the copies of a save that broke off.
 */
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tovrin {

namespace {

const QString kImagePickerDsTag = QStringLiteral("ImagePickerDs");

// Callers pass file counts rather than the paths themselves.
void logPickerDs(const QString& message, const Json& data = Json()) {
    AppLogger::crud()->d(message, data, kImagePickerDsTag);
}

} // namespace

ImagePickerDatasourceImpl::ImagePickerDatasourceImpl(std::shared_ptr<IdGenerator> idGenerator,
                                                     std::shared_ptr<ImagePicker> imagePicker,
                                                     std::shared_ptr<ImageStorageService> imageStorage,
                                                     std::shared_ptr<StoredFileCleaner> cleaner, CopyFile copy)
    : m_idGenerator(std::move(idGenerator)), m_imagePicker(std::move(imagePicker)),
      m_imageStorage(std::move(imageStorage)), m_cleaner(std::move(cleaner)),
      m_copy(copy ? std::move(copy) : CopyFile(&ImagePickerDatasourceImpl::copyIntoPlace)) {}

// Nothing appears at the target before the commit at the end: until then QSaveFile holds the bytes
// in its temporary file, and each early exit leaves that uncommitted.
void ImagePickerDatasourceImpl::copyIntoPlace(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw TovrinException(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
    // Reading in pieces of 1,048,576 bytes keeps memory use level whatever the file's size: a file
    // of 2.5 MiB takes three rounds.
    constexpr qint64 kChunkBytes = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunkBytes);
        // An empty chunk alone is no failure, so the device's error state decides.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            const QString reason = in.errorString();
            out.cancelWriting();
            throw TovrinException(QStringLiteral("cannot read %1: %2").arg(source, reason));
        }
        if (out.write(chunk) != chunk.size()) {
            // The text is taken before cancelWriting, which sets an error of its own on the file
            // and would hide the real cause.
            const QString reason = out.errorString();
            out.cancelWriting();
            throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, reason));
        }
    }
    QString reason;
    if (!commitSaveFile(out, &reason)) {
        throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, reason));
    }
}

// The folder part is cut off first, so a dot in a folder's name does not count: "/a.b/photo" gives
// an empty text, "/a.b/photo.JPG" gives ".JPG" and "x.tar.gz" gives ".gz".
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
    // No value and an empty path both count as a cancelled pick, so callers have just the empty
    // list to test for.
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
    const CopyFile copy = m_copy;
    const std::shared_ptr<StoredFileCleaner> cleaner = m_cleaner;
    QStringList copies;
    try {
        for (const QString& file : files) {
            // The name is a fresh id plus the source's extension, so two picked files that are
            // both called photo.jpg get separate copies. Keeping the extension matters because the
            // validator judges a file's format by it.
            const QString target =
                SyncFilePathValidator::resolveWithin(imagesPath, ids->generate() + extensionOf(file));
            copy(file, target);
            // Listed only once the copy has returned, so the handler below sees finished copies
            // alone. If the third of three files fails, the first two are handed to the cleaner.
            copies << target;
        }
    } catch (...) {
        // A pick saved in part is no pick: the copies made for it go with it.
        cleaner->releaseUnreferenced(copies);
        // Rethrowing the same exception keeps the cause of the failed copy for the caller.
        throw;
    }
    logPickerDs(QStringLiteral("saveFilesToPermanentStorage: saved"), Json{{"fileCount", copies.size()}});
    co_return copies;
}

QCoro::Task<void> ImagePickerDatasourceImpl::deleteFilesFromPermanentStorage(QStringList files) {
    logPickerDs(QStringLiteral("deleteFilesFromPermanentStorage"), Json{{"fileCount", files.size()}});
    std::shared_ptr<ImageStorageService> storage = m_imageStorage;
    // Taken before the wait below, so the rest of the coroutine needs no member of this object.
    const std::shared_ptr<StoredFileCleaner> cleaner = m_cleaner;
    // The base folder is set up here when nothing has cached it yet, because a delete may be the
    // first storage call of a run.
    if (!storage->cachedBaseFolder()) {
        auto initializing = storage->initialize();
        co_await std::move(initializing);
    }
    const StoredFileCleaner::Release release = cleaner->releaseUnreferenced(files);
    // The exception names the first failure even when several were reported. Files already deleted
    // are not brought back, so a throw does not mean that nothing was removed.
    if (!release.failures.isEmpty()) {
        throw TovrinException(QStringLiteral("cannot delete ") + release.failures.first());
    }
    logPickerDs(QStringLiteral("deleteFilesFromPermanentStorage: deleted"));
}

std::shared_ptr<ImagePickerDatasource> createImagePickerDatasource(std::shared_ptr<IdGenerator> idGenerator,
                                                                   std::shared_ptr<ImagePicker> imagePicker,
                                                                   std::shared_ptr<ImageStorageService> imageStorage,
                                                                   std::shared_ptr<StoredFileCleaner> cleaner) {
    // Passes no copy function, which selects copyIntoPlace.
    return std::make_shared<ImagePickerDatasourceImpl>(std::move(idGenerator), std::move(imagePicker),
                                                       std::move(imageStorage), std::move(cleaner));
}

} // namespace tovrin
