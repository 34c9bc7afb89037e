#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// Replays batches on the database worker (db::DatabaseWorker), so neither a batch's statements nor its
// commit hold the event loop: the replay engine (ChangelogReplayRepositoryImpl) and its table handlers
// are built on the worker's thread against the worker's connection and used only there. The tables each
// commit changed reach the database's watchers as the event loop's own commits do. The event loop's
// connection reads meanwhile; its writes wait for a batch's transaction to end.
//
// What the replay reads from the event loop's services is taken there when a batch is handed over: the
// clock's time (for the applied marks and the ahead-of-clock bound), the wall clock's time and the
// owner's id, so the worker shares no state with the event loop.
//
// For a file database only (db::Database::isFile()): a database in memory has no second connection.
class WorkerChangelogReplayRepository final : public ChangelogReplayRepository {
public:
    WorkerChangelogReplayRepository(std::shared_ptr<db::Database> database,
                                    std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                    std::shared_ptr<const WallClock> wallClock, std::shared_ptr<Clock> clock);

    // `persist` runs on the worker's thread inside the batch's transaction (see Persist).
    QCoro::Task<BatchReplayResult> applyBatchAndPersist(QList<ChangelogEntry> entries, QString projectId,
                                                        Persist persist) override;
    QCoro::Task<BatchReplayResult> applyBatch(QList<ChangelogEntry> entries, QString projectId) override;
    // One row, written on the event loop's connection like a local edit: a synchronous call cannot wait
    // for the worker.
    void markAsApplied(const QString& changelogId) override;

private:
    struct Times;
    Times takeTimes() const;

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<OwnerUserIdStorage> m_ownerUserIdStorage;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<Clock> m_clock;
    // The worker keeps this repository's engine under this key.
    quint64 m_key;
};

} // namespace tovrin
