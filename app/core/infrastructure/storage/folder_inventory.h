#pragma once

#include <QtGlobal>

namespace tovrin {

// How many images and attachments a storage folder holds, and their size.
struct FolderInventory {
    int fileCount = 0;
    // A file whose size cannot be read adds nothing.
    qint64 totalBytes = 0;

    bool operator==(const FolderInventory&) const = default;
};

} // namespace tovrin
