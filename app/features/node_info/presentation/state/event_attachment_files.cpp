/*
 * Resolves a stored path through the storage service and checks the disk anew at each call.
 */
#include "features/node_info/presentation/state/event_attachment_files.h"

#include "core/infrastructure/storage/image_storage_service.h"

#include <QFileInfo>

namespace tovrin {

std::optional<QString> existingAttachmentFile(const ImageStorageService& storage, const QString& storedPath) {
    const QString resolved = storage.resolveStoredPath(storedPath);
    if (!isExistingAttachmentFile(resolved)) {
        return std::nullopt;
    }
    return resolved;
}

bool isExistingAttachmentFile(const QString& resolvedPath) {
    // isFile() is false for a directory but follows a symbolic link to its target.
    return !resolvedPath.isEmpty() && QFileInfo(resolvedPath).isFile();
}

} // namespace tovrin
