#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/changelog_replay/handlers/base_table_handler.h"
#include "core/shared/changelog_replay/lww_winner_lookup.h"
#include "core/shared/changelog_replay/replay_project_guard.h"
#include "core/shared/logger/tagged_logger.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// The batch replay engine: fixed order (device, then local index), delete-wins, last-writer-wins, one
// applied mark per settled record, one result per entry. The replay runs as one synchronous transaction:
// nothing else runs inside it, and large batches are sorted on a worker before it opens.
class ChangelogReplayRepositoryImpl final : public ChangelogReplayRepository {
public:
    using HandlerLookup = std::function<BaseTableHandler*(const QString& objectType)>;

    static constexpr int kChunkSize = 400;
    static constexpr const char* kProjectMismatch = "project mismatch";

    ChangelogReplayRepositoryImpl(db::Database& database, HandlerLookup handlers,
                                  std::shared_ptr<ChangelogBatchPreprocessor> preprocessor,
                                  std::shared_ptr<Clock> clock);

    QCoro::Task<BatchReplayResult> applyBatchAndPersist(QList<ChangelogEntry> entries, QString projectId,
                                                        Persist persist) override;
    QCoro::Task<BatchReplayResult> applyBatch(QList<ChangelogEntry> entries, QString projectId) override;
    void markAsApplied(const QString& changelogId) override;

    // Replays a preprocessed batch in a transaction of its own (a savepoint inside the caller's).
    BatchReplayResult replay(const BatchPreprocessResult& batch, const QString& projectId);

    // "c<count>:<first id>:<last id>" over the non-empty ids in received order; none without ids.
    static std::optional<QString> correlationId(const QList<ChangelogEntry>& entries);
    // Whether an entry is settled for good (applied, or skipped for a reason a later delivery cannot
    // change), and so may be stored as received.
    static bool isSettled(const ReplayResult& result);

private:
    struct Sweep;

    ReplayResult applyCore(const ChangelogEntry& entry, const QString& projectId, QSet<QString>& applied,
                           const std::optional<ReplayFields>& accumulatedFields);
    // Notes the mark in `applied` at once and writes it with the others of the sweep at its end.
    void mark(const QString& changelogId, QSet<QString>& applied);
    void writePendingMarks();
    QHash<QString, ReplayFields> buildAddFields(const QList<ChangelogEntry>& entries);
    QSet<QString> preloadApplied(const QList<ChangelogEntry>& entries);
    void settleDeferredLosers(Sweep& sweep);
    void logSummary(const QList<ChangelogEntry>& entries, const QList<ReplayResult>& results,
                    const std::optional<QString>& correlation, const Sweep& sweep);

    db::Database& m_database;
    HandlerLookup m_handlers;
    std::shared_ptr<ChangelogBatchPreprocessor> m_preprocessor;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    std::unique_ptr<LwwWinnerLookup> m_lwwWinners;
    ReplayProjectGuard m_projectGuard;
    std::vector<db::AppliedChangelogsCompanion> m_pendingMarks;
};

} // namespace tovrin
