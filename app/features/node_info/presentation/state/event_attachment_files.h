#pragma once

#include <QString>

#include <optional>

namespace tovrin {

class ImageStorageService;

// The absolute path of an attachment's stored file when that file exists, else none. The stored path is
// placed only through the storage service's confining resolution: a path it refuses (one that leaves the
// storage folder) reads as a missing file, as does anything there that is not a regular file.
std::optional<QString> existingAttachmentFile(const ImageStorageService& storage, const QString& storedPath);

// Whether a path that resolveStoredPath gave names an existing regular file; its empty answer (a refused
// path) never does.
bool isExistingAttachmentFile(const QString& resolvedPath);

} // namespace tovrin
