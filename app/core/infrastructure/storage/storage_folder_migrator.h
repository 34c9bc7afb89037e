#pragma once

#include "core/infrastructure/storage/folder_inventory.h"
#include "core/infrastructure/storage/migration_result.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tovrin {

class IsolateRunnerInterface;
class TaggedLogger;
class WallClock;

// Counts and moves the "images" and "attachments" subfolders of a storage folder. Knows nothing of
// the database or the preferences: a move is done in two steps so that the caller can commit its own
// changes between them. copyFiles makes every copy (undoing them all when one fails); removeSources
// deletes the originals once the caller has committed, undoCopies throws the copies away instead.
class StorageFolderMigrator {
public:
    // Copies source to destination, replacing a file there; throws on failure. Runs on a worker thread
    // when the migrator has a runner, so it must not touch the event loop's objects.
    using CopyFile = std::function<void(const QString& source, const QString& destination)>;
    // Files and bytes done so far, of the whole.
    using OnProgress = std::function<void(int copied, int total, qint64 bytesCopied, qint64 totalBytes)>;
    // Set from the event loop to stop a copy before its next file.
    using CancelFlag = std::shared_ptr<std::atomic_bool>;

    static constexpr const char* kImagesFolder = "images";
    static constexpr const char* kAttachmentsFolder = "attachments";
    static constexpr int kReportEveryFiles = 5;
    static constexpr qint64 kReportEveryMicros = 100000;

    // With a runner, listing and every file's copy run on a worker and the window stays live; without
    // one they run on the calling thread.
    explicit StorageFolderMigrator(std::shared_ptr<WallClock> clock, CopyFile copyFile = defaultCopyFile(),
                                   std::shared_ptr<IsolateRunnerInterface> runner = nullptr);

    static CopyFile defaultCopyFile();

    QCoro::Task<FolderInventory> inventory(QString rootPath);

    // Copies every file under fromPath's subfolders to the same place under toPath. onProgress hears
    // (0, total) first, then every fifth file, the last one and any file 100 ms after the previous
    // report. On a failed copy the copies made so far are deleted and the result is failed; when
    // `cancel` is set before a file, they are deleted and the result is cancelled.
    QCoro::Task<MigrationResult> copyFiles(QString fromPath, QString toPath, OnProgress onProgress,
                                           CancelFlag cancel = nullptr);
    // Deletes the sources of the copies and the subfolders left empty; failed deletions are added to
    // the result's errors and are not fatal.
    void removeSources(const QString& fromPath, MigrationResult& result);
    // Deletes the copies (for a change that could not be committed); the sources are untouched.
    void undoCopies(const MigrationResult& result);

    // copyFiles, then removeSources when the copies all succeeded.
    QCoro::Task<MigrationResult> migrate(QString fromPath, QString toPath, OnProgress onProgress);

    static bool samePath(const QString& a, const QString& b);

private:
    struct Listing;
    // Plain work, safe on a worker: no logging inside.
    static Listing listFiles(const QString& rootPath);
    QCoro::Task<Listing> collectFiles(QString rootPath);
    void undo(const QList<CopiedFile>& copies);

    std::shared_ptr<WallClock> m_clock;
    CopyFile m_copyFile;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
