#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

#include <variant>

namespace tovrin {

struct StorageFolderInitial {
    bool operator==(const StorageFolderInitial&) const = default;
};

struct StorageFolderLoading {
    bool operator==(const StorageFolderLoading&) const = default;
};

struct StorageFolderLoaded {
    QString currentPath;
    QString defaultPath;
    bool isCustom = false;
    int fileCount = 0;
    qint64 totalBytes = 0;

    bool operator==(const StorageFolderLoaded&) const = default;
};

struct StorageFolderMigrating {
    QString fromPath;
    QString toPath;
    int copied = 0;
    int total = 0;
    qint64 bytesCopied = 0;
    qint64 totalBytes = 0;

    bool operator==(const StorageFolderMigrating&) const = default;
};

struct StorageFolderApplied {
    QString toPath;
    int filesMoved = 0;

    bool operator==(const StorageFolderApplied&) const = default;
};

// message: "writeTestFailed", "migrationFailedSubtitle" or the text of an error.
struct StorageFolderError {
    QString message;

    // Errors compare by kind only, so a repeated failure is still one state change per failure only
    // when something else came in between.
    bool operator==(const StorageFolderError&) const { return true; }
};

// The storage folder screen's state: one of the alternatives above.
class StorageFolderState : public VariantState<StorageFolderInitial, StorageFolderLoading, StorageFolderLoaded,
                                               StorageFolderMigrating, StorageFolderApplied, StorageFolderError> {
public:
    using VariantState::VariantState;

    QString typeName() const;
    QString toString() const;
};

} // namespace tovrin
