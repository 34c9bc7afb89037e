#pragma once

#include "core/infrastructure/storage/folder_inventory.h"
#include "core/infrastructure/storage/migration_result.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class TaggedLogger;
class WallClock;

// Counts and moves the "images" and "attachments" subfolders of a storage folder. Knows nothing of
// the database or the preferences: a move is done in two steps so that the caller can commit its own
// changes between them. copyFiles makes every copy (undoing them all when one fails); removeSources
// deletes the originals once the caller has committed, undoCopies throws the copies away instead.
class StorageFolderMigrator {
public:
    // Copies source to destination, replacing a file there; throws on failure.
    using CopyFile = std::function<void(const QString& source, const QString& destination)>;
    using OnProgress = std::function<void(int copied, int total)>;

    static constexpr const char* kImagesFolder = "images";
    static constexpr const char* kAttachmentsFolder = "attachments";
    static constexpr int kReportEveryFiles = 5;
    static constexpr qint64 kReportEveryMicros = 100000;

    explicit StorageFolderMigrator(std::shared_ptr<WallClock> clock, CopyFile copyFile = defaultCopyFile());

    static CopyFile defaultCopyFile();

    QCoro::Task<FolderInventory> inventory(QString rootPath);

    // Copies every file under fromPath's subfolders to the same place under toPath. onProgress hears
    // (0, total) first, then every fifth file, the last one and any file 100 ms after the previous
    // report. On a failed copy the copies made so far are deleted and the result is failed.
    QCoro::Task<MigrationResult> copyFiles(QString fromPath, QString toPath, OnProgress onProgress);
    // Deletes the sources of the copies and the subfolders left empty; failed deletions are added to
    // the result's errors and are not fatal.
    void removeSources(const QString& fromPath, MigrationResult& result);
    // Deletes the copies (for a change that could not be committed); the sources are untouched.
    void undoCopies(const MigrationResult& result);

    // copyFiles, then removeSources when the copies all succeeded.
    QCoro::Task<MigrationResult> migrate(QString fromPath, QString toPath, OnProgress onProgress);

    static bool samePath(const QString& a, const QString& b);

private:
    QStringList collectFiles(const QString& rootPath);
    void undo(const QList<CopiedFile>& copies);

    std::shared_ptr<WallClock> m_clock;
    CopyFile m_copyFile;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
