/*
 * Forwards received change records to the replay repository, one at a time or as a batch, and
 * hands back its results.
 */
#include "core/shared/changelog_replay/apply_changelog_use_cases.h"

namespace tovrin {

QCoro::Task<ReplayResult> ApplyChangelog::call(ApplyChangelogParams params) {
    // Taken before the entry is moved into the batch, since the fallback result below still needs
    // it.
    const QString id = params.entry.id;
    QList<ChangelogEntry> batch{std::move(params.entry)};
    const BatchReplayResult result = co_await m_repository->applyBatch(std::move(batch), std::move(params.projectId));
    if (result.results.isEmpty()) {
        co_return ReplayFailed{id, QStringLiteral("Nothing was replayed")};
    }
    co_return result.results.front();
}

QCoro::Task<BatchReplayResult> ApplyChangelogBatch::call(ApplyChangelogBatchParams params) {
    co_return co_await m_repository->applyBatch(std::move(params.entries), std::move(params.projectId));
}

} // namespace tovrin
