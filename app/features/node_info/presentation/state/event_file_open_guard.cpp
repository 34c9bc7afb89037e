/*
 * Answers two independent questions about an attachment path: whether its file really lies in the
 * storage folder, and whether it counts as runnable.
 */
#include "features/node_info/presentation/state/event_file_open_guard.h"

#include "core/infrastructure/storage/image_storage_service.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tovrin {

bool isAttachmentFileInsideStorage(const ImageStorageService& storage, const QString& resolvedPath) {
    const std::optional<QString> base = storage.cachedBaseFolder();
    if (resolvedPath.isEmpty() || !base) {
        return false;
    }
    const QFileInfo file(resolvedPath);
    if (!file.isFile()) {
        return false;
    }
    const QString realFile = file.canonicalFilePath();
    const QString realBase = QFileInfo(*base).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, such as a removed base folder,
    // and an empty base must not reach the prefix test.
    if (realFile.isEmpty() || realBase.isEmpty()) {
        return false;
    }
    // The added slash ends the match at a folder boundary: with the base "/data/img",
    // "/data/img/a.png" passes and "/data/img2/a.png" does not.
    return realFile.startsWith(QDir(realBase).absolutePath() + QLatin1Char('/'));
}

bool isExecutableAttachmentFile(const QString& path) {
    static const QStringList kRunnable = {QStringLiteral("exe"), QStringLiteral("bat"),     QStringLiteral("cmd"),
                                          QStringLiteral("sh"),  QStringLiteral("desktop"), QStringLiteral("appimage")};
    const QFileInfo file(path);
    // suffix() is the part after the last dot, so "notes.pdf.exe" counts as "exe".
    if (kRunnable.contains(file.suffix().toLower())) {
        return true;
    }
    return file.exists() &&
           (file.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) != 0;
}

} // namespace tovrin
