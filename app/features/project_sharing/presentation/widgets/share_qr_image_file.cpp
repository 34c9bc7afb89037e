/*
 * Writes PNG bytes to a uniquely named file in a new folder and returns an object that owns both.
 * Each step in write must succeed before the next, and a failure returns null with a reason if the
 * caller passed a place for it. The file lasts as long as the returned object, so whoever is given
 * the path depends on that object being kept.
 */
#include "features/project_sharing/presentation/widgets/share_qr_image_file.h"

#include "core/util/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace tovrin {

ShareQrImageFile::ShareQrImageFile(std::unique_ptr<QTemporaryDir> folder, QString path)
    : m_folder(std::move(folder)), m_path(std::move(path)) {}

// The body runs before the members are destroyed, so the file is removed first and its folder
// after it.
ShareQrImageFile::~ShareQrImageFile() {
    // QTemporaryDir removes the folder with the picture in it.
    QFile::remove(m_path);
}

QString ShareQrImageFile::folder() const {
    return m_folder->path();
}

std::unique_ptr<ShareQrImageFile> ShareQrImageFile::write(const QByteArray& png, QString* error,
                                                          const QString& tempRoot) {
    const QString root = tempRoot.isEmpty() ? QDir::tempPath() : tempRoot;
    auto folder = std::make_unique<QTemporaryDir>(QDir(root).filePath(QStringLiteral("tovrin-share-XXXXXX")));
    if (!folder->isValid()) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot create a private folder under %1: %2").arg(root, folder->errorString());
        }
        return nullptr;
    }
    // mkdtemp makes it 0700 already; said again so that a different umask or platform cannot widen it.
    if (!QFile::setPermissions(folder->path(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot restrict %1 to its owner").arg(folder->path());
        }
        return nullptr;
    }
    QTemporaryFile file(QDir(folder->path()).filePath(QStringLiteral("qr_code-XXXXXX.png")));
    // The file has to outlive this local object; from here on its removal is up to the error path
    // below or the returned object.
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error != nullptr) {
            *error = QStringLiteral("Cannot create the QR image in %1: %2").arg(folder->path(), file.errorString());
        }
        return nullptr;
    }
    const QString path = file.fileName();
    const bool restricted = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The order counts: no picture bytes are written until the access rights are narrowed, and the
    // flush brings out write errors still hidden in the buffer.
    const bool written = restricted && writeWholeBody(file, png) && file.flush();
    // Read before closing, because close() clears the error text.
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(path);
        if (error != nullptr) {
            *error = restricted ? QStringLiteral("Cannot write %1: %2").arg(path, reason)
                                : QStringLiteral("Cannot restrict %1 to its owner").arg(path);
        }
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot call it.
    return std::unique_ptr<ShareQrImageFile>(new ShareQrImageFile(std::move(folder), path));
}

} // namespace tovrin
