/*
 * Moves the image and attachment files of one storage folder to another by copying them all first
 * and deleting the originals as a separate step. listFiles gathers paths and sizes, copyFiles
 * hands them one by one to copyOne, and each finished copy is recorded in the MigrationResult.
 * That record is what removeSources and undo work from, so files outside it are not deleted.
 * Listing and copying may run on a worker, while logging, progress reports and deletions stay with
 * the calling coroutine. After a successful copyFiles, the caller follows with either
 * removeSources or undoCopies.
 */
#include "core/infrastructure/storage/storage_folder_migrator.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace tovrin {
namespace {

// Whether two files hold the same bytes (read in chunks: photos can be large).
bool sameContent(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    // Comparing sizes first settles most differences without reading any content. It also keeps
    // the chunks of the two files aligned in the loop below.
    if (!QFileInfo(b).isFile() || first.size() != second.size() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly)) {
        return false;
    }
    // 1 << 16 is 65536 bytes, so memory use stays the same however large the files are. Two empty
    // files skip the loop and count as equal.
    constexpr qint64 kChunk = 1 << 16;
    while (!first.atEnd()) {
        if (first.read(kChunk) != second.read(kChunk)) {
            return false;
        }
    }
    return true;
}

// A file that could not be listed, copied or deleted.
class StorageFileError : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// Listing and cleaning up both walk these names, so a folder added here is copied and tidied
// alike.
const QStringList& subfolders() {
    static const QStringList names{QString::fromLatin1(StorageFolderMigrator::kImagesFolder),
                                   QString::fromLatin1(StorageFolderMigrator::kAttachmentsFolder)};
    return names;
}

// Turns Qt's false into an exception carrying the reason. removeSources and undo catch it for each
// file, so one stubborn file does not stop the rest.
void removeFile(const QString& path) {
    QFile file(path);
    if (!file.remove()) {
        throw StorageFileError(QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
    }
}

} // namespace

struct StorageFolderMigrator::Listing {
    // files and sizes run in parallel: sizes[i] belongs to files[i], and both must be appended
    // together.
    QStringList files;
    QList<qint64> sizes;
    qint64 totalBytes = 0;
    // Carried back as data because listFiles may run on a worker, where it must not log;
    // collectFiles writes the warnings.
    QStringList unreadableFolders;
};

namespace {

// One file's copy, as run on a worker.
struct CopyJob {
    // The job owns its strings and its copy function, so it can be moved to a worker without
    // pointing back into the migrator.
    QString source;
    QString destination;
    StorageFolderMigrator::CopyFile copyFile;
};

// True when the destination already held the same file and nothing was copied.
bool copyOne(const CopyJob& job) {
    // The folder has to exist before the copy, since QFile::copy does not create missing parents.
    const QString parent = QFileInfo(job.destination).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        throw StorageFileError(QStringLiteral("Cannot create folder %1").arg(parent));
    }
    // exists() follows links and is false for a link whose target is gone, so the link itself is
    // tested as well.
    if (QFileInfo(job.destination).exists() || QFileInfo(job.destination).isSymLink()) {
        // Never overwrite what the target folder holds: an undo would then delete the user's file.
        if (!sameContent(job.source, job.destination)) {
            throw StorageFileError(QStringLiteral("A different file already exists at %1").arg(job.destination));
        }
        return true;
    }
    job.copyFile(job.source, job.destination);
    return false;
}

} // namespace

StorageFolderMigrator::StorageFolderMigrator(std::shared_ptr<WallClock> clock, CopyFile copyFile,
                                             std::shared_ptr<IsolateRunnerInterface> runner)
    : m_clock(std::move(clock)), m_copyFile(std::move(copyFile)), m_runner(std::move(runner)),
      m_log(AppLogger::tag(QStringLiteral("StorageFolderMigrator"))) {
    // Covers a caller that passes an empty function explicitly in order to reach the runner
    // parameter.
    if (!m_copyFile) {
        m_copyFile = defaultCopyFile();
    }
}

StorageFolderMigrator::CopyFile StorageFolderMigrator::defaultCopyFile() {
    return [](const QString& source, const QString& destination) {
        // QFile::copy fails when the destination exists, so replacing means deleting first.
        // copyOne calls this only after finding nothing at the destination.
        if (QFileInfo::exists(destination)) {
            removeFile(destination);
        }
        QFile file(source);
        if (!file.copy(destination)) {
            throw StorageFileError(
                QStringLiteral("Cannot copy %1 to %2: %3").arg(source, destination, file.errorString()));
        }
    };
}

// Compares cleaned absolute path text, so neither folder needs to exist: "/data/x/../app/" and
// "/data/app" count as the same.
bool StorageFolderMigrator::samePath(const QString& a, const QString& b) {
    const QString left = QDir::cleanPath(QFileInfo(a).absoluteFilePath());
    const QString right = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
#ifdef Q_OS_WIN
    return left.compare(right, Qt::CaseInsensitive) == 0;
#else
    return left == right;
#endif
}

StorageFolderMigrator::Listing StorageFolderMigrator::listFiles(const QString& rootPath) {
    Listing listing;
    for (const QString& name : subfolders()) {
        const QString folder = QDir(rootPath).filePath(name);
        const QFileInfo info(folder);
        // A subfolder that does not exist is normal and simply adds nothing.
        if (!info.isDir()) {
            continue;
        }
        // Listing names needs read permission and reaching the entries needs execute permission,
        // so lacking either one puts the folder on the unreadable list.
        if (!info.isReadable() || !info.isExecutable()) {
            listing.unreadableFolders.append(folder);
            continue;
        }
        // No links followed or kept: a link could lead outside the folder or count a file twice.
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileInfo().isFile() && !it.fileInfo().isSymLink()) {
                listing.files.append(path);
                listing.sizes.append(it.fileInfo().size());
                listing.totalBytes += it.fileInfo().size();
            }
        }
    }
    return listing;
}

QCoro::Task<StorageFolderMigrator::Listing> StorageFolderMigrator::collectFiles(QString rootPath) {
    Listing listing;
    if (m_runner) {
        auto task = m_runner->run(&StorageFolderMigrator::listFiles, rootPath);
        listing = co_await std::move(task);
    } else {
        listing = listFiles(rootPath);
    }
    // Back in the coroutine after the worker is done, so logging is allowed here.
    for (const QString& folder : std::as_const(listing.unreadableFolders)) {
        m_log->w(QStringLiteral("Failed to list directory — skipping"),
                 Json{{"path", folder}, {"error", QStringLiteral("Permission denied")}});
    }
    co_return listing;
}

// Uses the same listing as copyFiles, so the totals shown beforehand follow the same rules about
// links and unreadable folders.
QCoro::Task<FolderInventory> StorageFolderMigrator::inventory(QString rootPath) {
    auto task = collectFiles(rootPath);
    const Listing listing = co_await std::move(task);
    FolderInventory result;
    result.fileCount = static_cast<int>(listing.files.size());
    result.totalBytes = listing.totalBytes;
    co_return result;
}

QCoro::Task<MigrationResult> StorageFolderMigrator::copyFiles(QString fromPath, QString toPath, OnProgress onProgress,
                                                              CancelFlag cancel) {
    MigrationResult result;
    // Without this exit each file would be found already at its destination, and removeSources
    // would then delete the only copy. The empty result gives it no files to delete.
    if (samePath(fromPath, toPath)) {
        co_return result;
    }
    auto listTask = collectFiles(fromPath);
    const Listing listing = co_await std::move(listTask);
    const int total = static_cast<int>(listing.files.size());
    // Comes before the empty check, so a listener hears (0, 0, 0, 0) even when there is nothing to
    // copy.
    if (onProgress) {
        onProgress(0, total, 0, listing.totalBytes);
    }
    if (total == 0) {
        co_return result;
    }
    const QDir from(fromPath);
    const QDir to(toPath);
    qint64 bytesCopied = 0;
    qint64 lastReport = m_clock->now().microsecondsSinceEpoch();
    // i counts from 1 so that it can serve as the number of files done in reports; the lists are
    // read at i - 1.
    for (int i = 1; i <= total; ++i) {
        // Tested between files only, so a copy already under way is finished first and then undone
        // with the others.
        if (cancel && cancel->load()) {
            m_log->i(QStringLiteral("Copy cancelled by the user — removing the copies made"),
                     Json{{"copied", i - 1}, {"total", total}});
            undo(result.copies);
            // A new result without copies, because the recorded ones have just been deleted and
            // must not reach removeSources or undoCopies.
            MigrationResult cancelled;
            cancelled.cancelled = true;
            co_return cancelled;
        }
        const QString& source = listing.files.at(i - 1);
        // Keeps the path below the root: with from "/a" and to "/b", "/a/images/x/p.jpg" goes to
        // "/b/images/x/p.jpg".
        CopyJob job{source, to.filePath(from.relativeFilePath(source)), m_copyFile};
        // Copied out now because job may be moved to the worker, and both the error log and the
        // record still need the path.
        const QString destination = job.destination;
        std::exception_ptr error;
        bool alreadyThere = false;
        try {
            if (m_runner) {
                auto copyTask = m_runner->run(&copyOne, std::move(job));
                alreadyThere = co_await std::move(copyTask);
            } else {
                alreadyThere = copyOne(job);
            }
        } catch (...) {
            // Stored rather than handled here, so a failure on the worker and one on this thread
            // go through the same rollback below.
            error = std::current_exception();
        }
        if (error) {
            const QString text = describeException(error);
            m_log->e(QStringLiteral("Copy failed during migration — rolling back"),
                     Json{{"sourcePath", source}, {"destPath", destination}, {"error", text}}, LogError(error));
            undo(result.copies);
            MigrationResult failed;
            // One at most, since copying stops at the first failure. As with a cancel, the
            // returned result lists no copies.
            failed.filesFailed = 1;
            failed.errors.append(source + QStringLiteral(": ") + text);
            co_return failed;
        }
        // A file that was already there is recorded too: its source may be removed later, but the
        // flag makes undo leave the destination alone.
        result.copies.append(CopiedFile{source, destination, alreadyThere});
        // Adds the size taken at listing time, so the sum reaches totalBytes exactly at the last
        // file.
        bytesCopied += listing.sizes.at(i - 1);
        const qint64 now = m_clock->now().microsecondsSinceEpoch();
        // Twelve small files copied within 100 ms are reported at 5, 10 and 12.
        if (i == total || i % kReportEveryFiles == 0 || now - lastReport >= kReportEveryMicros) {
            if (onProgress) {
                onProgress(i, total, bytesCopied, listing.totalBytes);
            }
            // Reads the clock again after the callback, so time spent in a slow listener does not
            // count toward the next interval.
            lastReport = m_clock->now().microsecondsSinceEpoch();
        }
    }
    result.filesMoved = static_cast<int>(result.copies.size());
    co_return result;
}

// Goes by the recorded copies and not by a new listing, so a file added to the source since then
// is kept, and its subfolder with it.
void StorageFolderMigrator::removeSources(const QString& fromPath, MigrationResult& result) {
    for (const CopiedFile& copy : result.copies) {
        try {
            removeFile(copy.sourcePath);
        } catch (...) {
            const QString text = describeException(std::current_exception());
            m_log->w(QStringLiteral("Failed to delete original after copy — non-fatal"),
                     Json{{"path", copy.sourcePath}, {"error", text}});
            result.errors.append(copy.sourcePath + QStringLiteral(": ") + text);
        }
    }
    // Only a subfolder with nothing left in it goes; one that still holds (empty) folders stays.
    for (const QString& name : subfolders()) {
        const QString folder = QDir(fromPath).filePath(name);
        if (!QFileInfo(folder).isDir()) {
            continue;
        }
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        // A single entry of any kind, hidden ones included, is enough to keep the folder.
        if (!it.hasNext()) {
            QDir().rmdir(folder);
        }
    }
}

void StorageFolderMigrator::undoCopies(const MigrationResult& result) {
    undo(result.copies);
}

// Skips files that were there before the copy and copies that are already gone. A failed delete is
// only logged and the loop goes on. Folders created for the copies are left in place.
void StorageFolderMigrator::undo(const QList<CopiedFile>& copies) {
    for (const CopiedFile& copy : copies) {
        if (copy.alreadyThere || !QFileInfo::exists(copy.copyPath)) {
            continue;
        }
        try {
            removeFile(copy.copyPath);
        } catch (...) {
            m_log->w(QStringLiteral("Rollback delete failed"),
                     Json{{"path", copy.copyPath}, {"error", describeException(std::current_exception())}});
        }
    }
}

QCoro::Task<MigrationResult> StorageFolderMigrator::migrate(QString fromPath, QString toPath, OnProgress onProgress) {
    // Passes no cancel flag, so this run cannot be cancelled. If it fails, copyFiles has already
    // rolled back its copies and the sources stay untouched.
    auto task = copyFiles(fromPath, toPath, std::move(onProgress), nullptr);
    MigrationResult result = co_await std::move(task);
    if (!result.failed()) {
        removeSources(fromPath, result);
    }
    co_return result;
}

} // namespace tovrin
