/*
 * Deletes files under the storage folder that no database row resolves to. Deletion is reached in
 * two ways: the database hands the paths of deleted rows to releaseUnreferenced, and sweepOrphans
 * has a worker scan the folder for old files. Both end in removeUnnamed, which asks namedAmong
 * which candidates are still in use and deletes the rest in the same synchronous run. The first
 * way works only after attachToDatabase has been called on an object already owned by a
 * shared_ptr.
 */
#include "core/infrastructure/storage/stored_file_cleaner.h"

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace tovrin {

namespace {

// Both columns that hold a stored path; table and column names are constants.
const QString kNamedPathsSql =
    QStringLiteral("SELECT local_path AS p FROM images UNION ALL SELECT file_path AS p FROM event_attachments");

// Divides a clock reading into a day number, which decides where the scan window starts.
constexpr qint64 kSweepWindowDayMs = 24LL * 60 * 60 * 1000;

// Two names of one file: letter case matters where the file system says so.
bool namesSameStoredFile(const QString& a, const QString& b) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // A false match here merely keeps a file, while a missed one would delete a file that a row
    // still uses.
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

// Copied to the worker, so the scan touches no member of the cleaner.
struct SweepScanInput {
    QString baseFolder;
    qint64 nowMs = 0;
};

// The paths in old have only passed the age test; whether a row names them is checked later on the
// event loop.
struct SweepScan {
    int listed = 0;
    int lookedAt = 0;
    QStringList old;
};

// Runs on a worker: plain data in and out, no logging.
SweepScan scanStorageFolder(const SweepScanInput& input) {
    QStringList files;
    for (const char* sub : {ImageStorageService::kImagesFolder, ImageStorageService::kAttachmentsFolder}) {
        // Links are left out of the listing, and the iterator does not descend into linked
        // folders. A folder that does not exist simply yields no entries.
        QDirIterator entries(input.baseFolder + QLatin1Char('/') + QString::fromLatin1(sub),
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                             QDirIterator::Subdirectories);
        // The limit counts both folders together, images first: after 30000 images, at most 70000
        // attachments are listed.
        while (entries.hasNext() && files.size() < StoredFileCleaner::kSweepListLimit) {
            files << QDir::cleanPath(entries.next());
        }
    }
    SweepScan scan;
    scan.listed = static_cast<int>(files.size());
    if (files.isEmpty()) {
        return scan;
    }
    const qint64 limit = StoredFileCleaner::kSweepLookLimit;
    const qint64 listed = files.size();
    // A folder larger than the window is looked at a window further on each day.
    const qint64 start = listed > limit ? ((input.nowMs / kSweepWindowDayMs) % listed) * limit % listed : 0;
    for (qint64 i = 0; i < std::min(limit, listed); ++i) {
        // The window wraps past the end: starting at 4000 of 5000 files, it looks at 4000 to 4999
        // and then 0 to 999.
        const QString& path = files.at(static_cast<qsizetype>((start + i) % listed));
        const QFileInfo info(path);
        ++scan.lookedAt;
        // isFile() is false for a file that vanished after the listing. A file exactly as old as
        // the grace period is kept, and so is one dated in the future, whose age comes out
        // negative.
        if (info.isFile() && input.nowMs - info.lastModified().toMSecsSinceEpoch() > StoredFileCleaner::kSweepGraceMs) {
            scan.old << path;
        }
    }
    return scan;
}

} // namespace

// Does not register with the database: weak_from_this() yields nothing usable until a shared_ptr
// owns the object, so attachToDatabase is a separate step.
StoredFileCleaner::StoredFileCleaner(std::shared_ptr<db::Database> database,
                                     std::shared_ptr<ImageStorageService> storage,
                                     std::shared_ptr<const WallClock> wallClock,
                                     std::shared_ptr<IsolateRunnerInterface> runner)
    : m_database(std::move(database)), m_storage(std::move(storage)), m_wallClock(std::move(wallClock)),
      m_runner(std::move(runner)), m_log(AppLogger::tag(QStringLiteral("StoredFileCleaner"))) {}

// For example, "C:\data\images\Photo.JPG" gives "photo.jpg". Backslashes are converted on every
// platform, so rows written with either separator get the same key. Without a separator,
// lastIndexOf gives -1 and the whole text is kept.
QString StoredFileCleaner::nameKeyOf(const QString& path) {
    QString forward = path;
    forward.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString cleaned = QDir::cleanPath(forward);
    return cleaned.mid(cleaned.lastIndexOf(QLatin1Char('/')) + 1).toCaseFolded();
}

void StoredFileCleaner::attachToDatabase() {
    // The callback must not keep the cleaner alive; once the cleaner is gone, it does nothing.
    const std::weak_ptr<StoredFileCleaner> weak = weak_from_this();
    m_database->setStoredFileReleaser([weak](const QStringList& storedPaths) {
        if (const std::shared_ptr<StoredFileCleaner> cleaner = weak.lock()) {
            cleaner->releaseUnreferenced(storedPaths);
        }
    });
}

// The key only narrows the search, so that resolveStoredPath runs for few rows; the full path
// decides. "images/a.jpg" and "attachments/a.jpg" share a key, yet a row naming one does not keep
// the other.
QSet<QString> StoredFileCleaner::namedAmong(const QStringList& candidates) {
    QHash<QString, QStringList> candidatesByKey;
    for (const QString& candidate : candidates) {
        candidatesByKey[nameKeyOf(candidate)].append(candidate);
    }
    QSet<QString> named;
    // One pass over both tables; only rows naming a file of the same name are resolved.
    m_database->connection().selectEach(kNamedPathsSql, {}, [&](const db::SqlRowView& row) {
        if (row.isNull(0)) {
            return;
        }
        const QString stored = QString::fromUtf8(row.utf8(0));
        const auto sameName = candidatesByKey.constFind(nameKeyOf(stored));
        if (sameName == candidatesByKey.constEnd()) {
            return;
        }
        const QString resolved = m_storage->resolveStoredPath(stored);
        // A row that resolves to nothing cannot keep a candidate.
        if (resolved.isEmpty()) {
            return;
        }
        // Goes on after a match, because where letter case is ignored several candidates can equal
        // the same resolved path.
        for (const QString& candidate : *sameName) {
            if (namesSameStoredFile(resolved, candidate)) {
                named.insert(candidate);
            }
        }
    });
    return named;
}

StoredFileCleaner::Release StoredFileCleaner::removeUnnamed(const QStringList& candidates,
                                                            std::optional<qint64> modifiedBeforeMs) {
    Release release;
    if (candidates.isEmpty()) {
        return release;
    }
    // The connection sees its own uncommitted deletes, so rows that a rollback would bring back
    // already look gone, whereas a deleted file cannot be brought back. The sweep needs this check
    // too, as it may resume while a transaction is open.
    if (m_database->connection().inTransaction()) {
        m_log->w(QStringLiteral("Files of deleted rows kept: their transaction has not committed"),
                 Json{{"fileCount", candidates.size()}});
        return release;
    }
    // Checked and deleted without a pause: no row can arrive in between.
    const QSet<QString> named = namedAmong(candidates);
    for (const QString& candidate : candidates) {
        if (named.contains(candidate)) {
            ++release.named;
            continue;
        }
        // Only the sweep passes a cut-off. The date is read again because the file may have been
        // rewritten or removed since the worker saw it; such a file is skipped and appears in none
        // of the counts.
        if (modifiedBeforeMs) {
            const QFileInfo info(candidate);
            if (!info.isFile() || info.lastModified().toMSecsSinceEpoch() >= *modifiedBeforeMs) {
                continue;
            }
        }
        QFile file(candidate);
        // A file that cannot be removed is recorded and the loop goes on with the others.
        if (file.remove()) {
            release.removed << candidate;
        } else {
            release.failures << candidate + QStringLiteral(": ") + file.errorString();
        }
    }
    return release;
}

StoredFileCleaner::Release StoredFileCleaner::releaseUnreferenced(const QStringList& storedPaths) {
    Release release;
    try {
        QStringList candidates;
        for (const QString& stored : storedPaths) {
            const QString resolved = m_storage->resolveStoredPath(stored);
            // Several deleted rows may resolve to one path; a second entry would fail to delete a
            // file that is already gone.
            if (resolved.isEmpty() || candidates.contains(resolved)) {
                continue;
            }
            const QFileInfo info(resolved);
            // A broken link reports exists() as false and a link to a folder reports isDir() as
            // true, so isSymLink() is what lets both through. Real folders and vanished files are
            // dropped.
            if ((!info.exists() && !info.isSymLink()) || (info.isDir() && !info.isSymLink())) {
                continue;
            }
            candidates << resolved;
        }
        // No cut-off here: the files of deleted rows may go whatever their age.
        release = removeUnnamed(candidates, std::nullopt);
    } catch (...) {
        // The rows are gone either way; a file left behind is the sweep's.
        m_log->w(QStringLiteral("Files of deleted rows could not be checked"), Json{{"fileCount", storedPaths.size()}},
                 LogError(std::current_exception()));
        return release;
    }
    if (!release.removed.isEmpty() || release.named > 0 || !release.failures.isEmpty()) {
        m_log->i(
            QStringLiteral("Files of deleted rows freed"),
            Json{{"removed", release.removed.size()}, {"named", release.named}, {"failed", release.failures.size()}});
    }
    for (const QString& failure : release.failures) {
        m_log->w(QStringLiteral("A file of deleted rows stays on the disk"), Json{{"file", failure}});
    }
    return release;
}

QCoro::Task<StoredFileCleaner::SweepReport> StoredFileCleaner::sweepOrphans() {
    // Keeps the cleaner alive while the coroutine is suspended, even if its other owners let go.
    const std::shared_ptr<StoredFileCleaner> self = shared_from_this();
    SweepReport report;
    std::exception_ptr failure;
    try {
        const std::optional<QString> base = self->m_storage->cachedBaseFolder();
        if (!base) {
            self->m_log->w(QStringLiteral("Stored file sweep skipped: the storage folder is not known"));
            co_return report;
        }
        // One reading serves the window, the age test and the cut-off below, so "older than the
        // grace period" means the same moment in the worker and in removeUnnamed.
        const qint64 nowMs = self->m_wallClock->nowMilliseconds();
        const SweepScanInput input{QDir::cleanPath(*base), nowMs};
        auto scanning = self->m_runner->run([](SweepScanInput in) { return scanStorageFolder(in); }, input);
        // The event loop runs on during the scan and rows may be added, so they are read only
        // after this point. Nothing suspends between that check and the deletes.
        const SweepScan scan = co_await std::move(scanning);
        report.listed = scan.listed;
        report.lookedAt = scan.lookedAt;
        // Can exceed removed + named + failed: the rest was passed over by the second date check
        // or because a transaction was open.
        report.old = static_cast<int>(scan.old.size());
        const Release release = self->removeUnnamed(scan.old, nowMs - kSweepGraceMs);
        report.removed = static_cast<int>(release.removed.size());
        report.named = release.named;
        report.failed = static_cast<int>(release.failures.size());
        for (const QString& failed : release.failures) {
            self->m_log->w(QStringLiteral("An unnamed file stays on the disk"), Json{{"file", failed}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->m_log->w(QStringLiteral("Stored file sweep failed"), Json(nullptr), LogError(failure));
        // The report keeps the counts filled in before the failure; if the row check threw,
        // listed, lookedAt and old are set and the others are still 0.
        co_return report;
    }
    self->m_log->i(QStringLiteral("Stored file sweep finished"), Json{{"listed", report.listed},
                                                                      {"lookedAt", report.lookedAt},
                                                                      {"old", report.old},
                                                                      {"removed", report.removed},
                                                                      {"named", report.named},
                                                                      {"failed", report.failed}});
    co_return report;
}

} // namespace tovrin
