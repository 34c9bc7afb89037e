#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin {

// One file copied to the new folder; its source is deleted only once the change has been committed.
struct CopiedFile {
    QString sourcePath;
    QString copyPath;
    // The target already held the same file: nothing was copied, and an undo must leave it alone.
    bool alreadyThere = false;

    bool operator==(const CopiedFile&) const = default;
};

// The outcome of moving the images and attachments of one folder to another.
struct MigrationResult {
    int filesMoved = 0;
    // 1 when a copy failed and the copies were undone.
    int filesFailed = 0;
    // "<path>: <error>": the source whose copy failed, or the sources that could not be deleted.
    QStringList errors;
    // The copies made, in order; the sources still exist until StorageFolderMigrator::removeSources.
    QList<CopiedFile> copies;
    // The user stopped the copy: the copies made were deleted again, nothing else changed.
    bool cancelled = false;

    bool failed() const { return filesFailed != 0; }
    bool operator==(const MigrationResult&) const = default;
};

} // namespace tovrin
