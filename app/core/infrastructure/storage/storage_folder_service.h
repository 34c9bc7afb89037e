#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Decides which folder holds the user's images and attachments: the folder the user chose, while it
// still exists, else the application-support folder. The choice is kept in the preference store.
class StorageFolderService {
public:
    static constexpr const char* kFolderPathKey = "app.storage_folder_path";
    static constexpr const char* kFolderBookmarkKey = "app.storage_folder_bookmark";

    virtual ~StorageFolderService() = default;

    // The folder in force. A chosen folder that no longer exists is forgotten (logged) and the
    // default folder answers instead.
    virtual QCoro::Task<QString> getEffectiveFolderPath() = 0;
    // The application-support folder, cached for the life of the process.
    virtual QCoro::Task<QString> getDefaultFolderPath() = 0;
    // The stored choice; nothing when none is stored or it is empty text.
    virtual QCoro::Task<std::optional<QString>> getCustomFolderPath() = 0;
    // Stores a choice; nothing removes the choice and its access bookmark.
    virtual QCoro::Task<void> setCustomFolderPath(std::optional<QString> path) = 0;
    // Platform access hook for the chosen folder (needed where folder access must be re-granted).
    virtual QCoro::Task<void> ensureAccess() = 0;
    // Access hook for a folder the user has just picked, run by the folder change before copying.
    virtual QCoro::Task<void> startAccessingFolder(QString path) = 0;
};

} // namespace tovrin
