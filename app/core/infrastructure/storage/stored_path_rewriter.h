#pragma once

#include <QString>

namespace tovrin {

namespace db {
class Database;
}

// Rewrites the file paths held by image and attachment rows to the form relative to the storage
// folder ("images/x.jpg"), after their files have moved to another folder.
class StoredPathRewriter {
public:
    struct Counts {
        int attachmentsUpdated = 0;
        int imagesUpdated = 0;
    };

    // The relative form of a stored path: the part from the first "attachments" (tried first) or
    // "images" folder between two separators on, with "/" separators; a path already relative, or
    // without such a folder, unchanged.
    static QString relativeForm(const QString& storedPath);

    // Rewrites every row whose path changes, all in one transaction: on failure it throws and no row
    // has changed.
    static Counts rewriteAll(db::Database& database);
};

} // namespace tovrin
