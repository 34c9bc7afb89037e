#pragma once

#include "core/shared/logger/tagged_logger.h"

#include <QDir>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Where images and attachments live, and the conversions between the path a row stores and the
// file to open. Rows store paths relative to the storage folder ("images/<name>"); the conversions
// read only the cached base folder, so they are synchronous and never touch the disk's layout.
class ImageStorageService {
public:
    static constexpr const char* kImagesFolder = "images";
    static constexpr const char* kAttachmentsFolder = "attachments";

    // Answers the folder that is to hold the two subfolders.
    using FolderProvider = std::function<QCoro::Task<QString>()>;

    // defaultFolderProvider names the storage folder used when the user has chosen none: files still
    // under it (rows written before a change of folder) stay readable. Without it only the current
    // folder is admitted. A null logger logs under "ImageStorageService" of the installed logger.
    explicit ImageStorageService(FolderProvider folderProvider, FolderProvider defaultFolderProvider = {},
                                 std::shared_ptr<TaggedLogger> logger = nullptr);

    // Resolves the base folder once (creating it when missing) and caches it.
    QCoro::Task<void> initialize();
    // <base>/images and <base>/attachments, created with their parents when missing. Throws when a
    // folder cannot be created.
    QCoro::Task<QDir> getImagesDirectory();
    QCoro::Task<QDir> getAttachmentsDirectory();

    // The form a row stores: a path under the cached base folder becomes relative to it; anything
    // else (relative paths, paths elsewhere, calls before initialize) comes back unchanged.
    QString toRelativePath(const QString& path) const;

    // The absolute path to open for a stored path, confined to the images and attachments folders of
    // the current (or default) storage folder. Relative paths may use either separator; absolute paths
    // from elsewhere (another device, an old folder) are re-rooted by their "images/…" or
    // "attachments/…" tail. A path that cannot be placed there answers an empty text, which opens no
    // file; the refusal is logged. The stored text itself is never changed.
    QString resolveStoredPath(const QString& storedPath) const;
    // resolveStoredPath as a plain function value for callers that take a resolver.
    std::function<QString(const QString&)> resolver() const;

    // Copies a file into the attachments folder as `id` plus the source's extension (with its dot,
    // none when the source has none) and returns the copy's path. Throws when the id would leave the
    // folder or the copy fails.
    QCoro::Task<QString> copyFileToPermanentStorage(QString sourcePath, QString id);

    // Forgets the cached base folder and resolves it again, after the storage folder has changed.
    QCoro::Task<void> refreshBaseDirAfterChange();

    // The cached base folder, when resolved.
    std::optional<QString> cachedBaseFolder() const { return m_baseFolder; }

private:
    QCoro::Task<QDir> resolveBaseDir();
    QCoro::Task<QDir> subfolder(QString name);
    std::optional<QString> relativeSuffix(const QString& path) const;
    std::optional<QString> resolveAbsolute(const QString& normalised) const;
    std::optional<QString> resolveRelative(const QString& normalised) const;
    std::shared_ptr<TaggedLogger> logger() const;

    FolderProvider m_folderProvider;
    FolderProvider m_defaultFolderProvider;
    std::shared_ptr<TaggedLogger> m_logger;
    std::optional<QString> m_baseFolder;
    std::optional<QString> m_defaultFolder;
};

} // namespace tovrin
