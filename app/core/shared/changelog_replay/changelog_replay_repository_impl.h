#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/ahead_of_clock.h"
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/shared/changelog_replay/lww_winner_lookup.h"
#include "core/shared/changelog_replay/replay_project_guard.h"
#include "core/shared/changelog_replay/replay_tombstones.h"
#include "core/shared/logger/tagged_logger.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// The batch replay engine: fixed order (device, then local index), delete-wins, last-writer-wins, one
// applied mark per settled record, one result per entry. The replay runs as one synchronous transaction:
// nothing else runs inside it, and large batches are sorted on a worker before it opens.
//
// Its outcome does not depend on how records are cut into batches: a stored delete is a tombstone for
// every later batch, adds lose to newer stored changes of their field like updates, and an entry that
// cannot apply yet is stored and tried again when a later batch touches its object.
class ChangelogReplayRepositoryImpl final : public ChangelogReplayRepository {
public:
    using HandlerLookup = std::function<BaseTableHandler*(const QString& objectType)>;

    static constexpr int kChunkSize = 400;
    static constexpr const char* kProjectMismatch = "project mismatch";

    // Without a preprocessor, batches are sorted where the replay runs.
    ChangelogReplayRepositoryImpl(db::Database& database, HandlerLookup handlers,
                                  std::shared_ptr<ChangelogBatchPreprocessor> preprocessor,
                                  std::shared_ptr<Clock> clock);

    QCoro::Task<BatchReplayResult> applyBatchAndPersist(QList<ChangelogEntry> entries, QString projectId,
                                                        Persist persist) override;
    QCoro::Task<BatchReplayResult> applyBatch(QList<ChangelogEntry> entries, QString projectId) override;
    void markAsApplied(const QString& changelogId) override;

    // The same, sorting the batch here and now: for a caller already off the event loop (the database
    // worker), where nothing is awaited.
    BatchReplayResult applyBatchAndPersistNow(const QList<ChangelogEntry>& entries, const QString& projectId,
                                              const Persist& persist);
    BatchReplayResult applyBatchNow(const QList<ChangelogEntry>& entries, const QString& projectId);

    // Replays a preprocessed batch in a transaction of its own (a savepoint inside the caller's).
    BatchReplayResult replay(const BatchPreprocessResult& batch, const QString& projectId);

    // "c<count>:<first id>:<last id>" over the non-empty ids in received order; none without ids.
    static std::optional<QString> correlationId(const QList<ChangelogEntry>& entries);
    // Why an entry can never apply or be stored (it breaks the rules of the change-record table, or an
    // add carries a time that does not parse); none for an entry that can.
    static std::optional<QString> refusal(const ChangelogEntry& entry);

private:
    struct Sweep;

    QCoro::Task<BatchPreprocessResult> preprocess(QList<ChangelogEntry> admitted);
    // The transaction of applyBatchAndPersist, once the batch is sorted.
    BatchReplayResult replayAndPersist(const QList<ChangelogEntry>& entries, const BatchPreprocessResult& batch,
                                       const QList<ReplayResult>& refused, const QString& projectId,
                                       const Persist& persist);
    // Entries refused before replay get their results here; the rest are returned for replay.
    QList<ChangelogEntry> admit(const QList<ChangelogEntry>& entries, QList<ReplayResult>& refused);
    // Stored records of the batch's objects that could not apply when they arrived, tried again now that
    // the batch is stored too.
    void retryPending(const QList<ChangelogEntry>& batch, const QString& projectId);
    // Notes stored entries that could not apply (not yet, or failed) to be tried again.
    void notePending(const QStringList& changelogIds);
    // Settles an add or update whose object is gone, or whose owner is: the object and what goes with it
    // are removed and noted. None when the entry is to be replayed as usual.
    std::optional<ReplayResult> settleIfGone(const ChangelogEntry& entry, Sweep& sweep);
    ReplayResult applyTracked(const ChangelogEntry& entry, Sweep& sweep);
    void warnAheadOfClock(const QList<ChangelogEntry>& entries, const DateTime& bound);

    ReplayResult applyCore(const ChangelogEntry& entry, const QString& projectId, QSet<QString>& applied,
                           const std::optional<ReplayFields>& accumulatedFields);
    // Notes the mark in `applied` at once and writes it with the others of the sweep at its end.
    void mark(const QString& changelogId, QSet<QString>& applied);
    void writePendingMarks();
    // The add fields of every object the entries add, filled from stored add records; `storedAddObjects`
    // receives the objects that have any.
    QHash<QString, ReplayFields> buildAddFields(const QList<ChangelogEntry>& entries, QSet<QString>& storedAddObjects);
    QSet<QString> preloadApplied(const QList<ChangelogEntry>& entries);
    void settleDeferredLosers(Sweep& sweep);
    // Reads of the batch's rows come from one select per table and chunk while the sweep runs.
    void cacheRows(const QList<ChangelogEntry>& entries);
    // Deletes may cascade into any table: cached rows are read again.
    void forgetCachedRows();
    void stopCachingRows();
    void logSummary(const QList<ChangelogEntry>& entries, const QList<ReplayResult>& results,
                    const std::optional<QString>& correlation, const Sweep& sweep);

    db::Database& m_database;
    HandlerLookup m_handlers;
    std::shared_ptr<ChangelogBatchPreprocessor> m_preprocessor;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    std::unique_ptr<LwwWinnerLookup> m_lwwWinners;
    ReplayProjectGuard m_projectGuard;
    ReplayTombstones m_tombstones;
    std::vector<db::AppliedChangelogsCompanion> m_pendingMarks;
    bool m_markEverySettled = false; // while retrying stored entries, a no-change update is settled too
    QSet<QString> m_peersAheadOfClock;
    std::vector<BaseTableHandler*> m_cachingHandlers;
};

} // namespace tovrin
