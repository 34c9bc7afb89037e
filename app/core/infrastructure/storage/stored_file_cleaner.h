#pragma once

#include "core/shared/logger/tagged_logger.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

namespace db {
class Database;
}
class ImageStorageService;
class IsolateRunnerInterface;
class WallClock;

// Frees the user's files under the storage folder once nothing refers to them. A file is named when an
// `images` row (local_path) or an `event_attachments` row (file_path), of any project, resolves to it
// through ImageStorageService::resolveStoredPath: a duplicated template's rows and a peer's rows can
// name one file, so it goes only with the last of them. Everything runs on the event loop except the
// sweep's listing, so no row can be written between a check and its delete.
class StoredFileCleaner : public std::enable_shared_from_this<StoredFileCleaner> {
public:
    // Files younger than this are never swept: their rows may still be on their way (a copy in an open
    // form, a transfer whose records have not arrived yet).
    static constexpr qint64 kSweepGraceMs = 24LL * 60 * 60 * 1000;
    // The most files one sweep looks at (dates and checks); a larger folder is covered over the days
    // that follow, the window moving on each day.
    static constexpr int kSweepLookLimit = 2000;
    // The most file names one sweep lists to take that window from.
    static constexpr int kSweepListLimit = 100000;

    struct Release {
        // Absolute paths deleted.
        QStringList removed;
        // Kept because a row names them.
        int named = 0;
        // "<path>: <reason>" of the files that could not be deleted.
        QStringList failures;
    };

    struct SweepReport {
        int listed = 0;
        int lookedAt = 0;
        int old = 0;
        int removed = 0;
        int named = 0;
        int failed = 0;
    };

    StoredFileCleaner(std::shared_ptr<db::Database> database, std::shared_ptr<ImageStorageService> storage,
                      std::shared_ptr<const WallClock> wallClock, std::shared_ptr<IsolateRunnerInterface> runner);

    // Deletes the files these stored paths resolve to that no row names now. Paths outside the storage
    // folder's images and attachments folders, folders and files already gone are passed over. It reads
    // committed rows only: asked inside an open transaction (whose deletes may yet roll back) it deletes
    // nothing and leaves the files to the sweep. Never throws.
    Release releaseUnreferenced(const QStringList& storedPaths);

    // Makes releaseUnreferenced the database's releaser of the files of deleted rows (held weakly).
    void attachToDatabase();

    // Once per start: lists and dates up to kSweepLookLimit files under images/ and attachments/ on the
    // background-worker runner, then deletes those older than kSweepGraceMs that no row names. Logs the
    // counts. Never throws.
    QCoro::Task<SweepReport> sweepOrphans();

    // The key under which a path's file is looked up: the last segment of the cleaned path, case-folded.
    // A stored path and the file it resolves to share it.
    static QString nameKeyOf(const QString& path);

private:
    // The candidates (absolute, cleaned) some row resolves to.
    QSet<QString> namedAmong(const QStringList& candidates);
    // Deletes the candidates no row names; with a cut-off, only those last modified before it.
    Release removeUnnamed(const QStringList& candidates, std::optional<qint64> modifiedBeforeMs);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<ImageStorageService> m_storage;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
