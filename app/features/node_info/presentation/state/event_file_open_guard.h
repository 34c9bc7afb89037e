#pragma once

#include <QString>

namespace tovrin {

class ImageStorageService;

// Whether a resolved attachment path may be handed to the desktop (opened with its default application
// or shared): it must name an existing regular file whose real location, links followed, lies inside
// the current storage folder. Anything else, a refused (empty) path included, is never handed on.
bool isAttachmentFileInsideStorage(const ImageStorageService& storage, const QString& resolvedPath);

// Whether opening the file would run a program rather than show a document: the extensions of
// executables and scripts (.exe, .bat, .cmd, .sh, .desktop, .AppImage, in any case) or an execute bit.
// Such a file is opened only after the user confirmed it.
bool isExecutableAttachmentFile(const QString& path);

} // namespace tovrin
