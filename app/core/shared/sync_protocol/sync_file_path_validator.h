#pragma once

#include <QString>

namespace tovrin {

// Turns a peer's file id and extension into a name that cannot hold a separator or a parent
// reference, and confines received names to the folder they are meant for. Every refusal throws
// UnsafeSyncFilePathException.
class SyncFilePathValidator {
public:
    // Exactly 26 Crockford base-32 characters, either case.
    static bool isValidId(const QString& id);
    // Empty, or a dot and 1 to 12 ASCII letters or digits.
    static bool isValidExtension(const QString& extension);

    // id + extension, both unchanged. With requireImageExtension a non-empty extension must be an
    // image (or PDF) extension, compared in lower case.
    static QString safeFileName(const QString& id, const QString& extension, bool requireImageExtension = false);

    // The one confining function for names that come from a peer or a row: joins name onto the base
    // folder and returns the normalised path, which must lie strictly inside the base folder. A name
    // that is absolute replaces the base (and is refused unless it still lies inside). Containment is
    // lexical: links inside the folder are not followed.
    static QString resolveWithin(const QString& baseDirectory, const QString& name);

    static QString safePathWithin(const QString& baseDirectory, const QString& id, const QString& extension,
                                  bool requireImageExtension = false);
};

} // namespace tovrin
