#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/changelog_replay/replay_result.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin::db {
class Database;
}

namespace tovrin {

// Applies batches of change records received from a peer for one project.
class ChangelogReplayRepository {
public:
    // Stores the received change records it is given (inside the replay's transaction) and returns how
    // many it stored. Synchronous: it runs inside the open transaction, writing only through `database`,
    // the connection that transaction is on. That may be the database worker's, on its thread: the
    // function then touches nothing of the event loop.
    using Persist = std::function<int(db::Database& database, const QList<ChangelogEntry>& entries)>;

    virtual ~ChangelogReplayRepository() = default;

    // Replays the batch and hands `persist` every entry of the session's project that the change-record
    // table can hold, all in one transaction: also entries that failed or cannot apply yet (those wait in
    // replay_pending and are tried again when a later batch touches their object). Entries of another
    // project and entries refused as invalid are not handed on. An error anywhere leaves no replayed row,
    // applied mark or stored record behind.
    virtual QCoro::Task<BatchReplayResult> applyBatchAndPersist(QList<ChangelogEntry> entries, QString projectId,
                                                                Persist persist) = 0;
    virtual QCoro::Task<BatchReplayResult> applyBatch(QList<ChangelogEntry> entries, QString projectId) = 0;
    // Records one change record as applied (a second mark changes nothing).
    virtual void markAsApplied(const QString& changelogId) = 0;
};

} // namespace tovrin
