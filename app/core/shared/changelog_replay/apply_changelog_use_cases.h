#pragma once

#include "core/shared/changelog_replay/changelog_replay_repository.h"

#include <memory>

namespace tovrin {

struct ApplyChangelogParams {
    ChangelogEntry entry;
    QString projectId;
};

struct ApplyChangelogBatchParams {
    QList<ChangelogEntry> entries;
    QString projectId;
};

// Replays one received change record (as a batch of one).
class ApplyChangelog {
public:
    explicit ApplyChangelog(std::shared_ptr<ChangelogReplayRepository> repository)
        : m_repository(std::move(repository)) {}
    QCoro::Task<ReplayResult> call(ApplyChangelogParams params);

private:
    std::shared_ptr<ChangelogReplayRepository> m_repository;
};

// Replays a batch of received change records without storing them.
class ApplyChangelogBatch {
public:
    explicit ApplyChangelogBatch(std::shared_ptr<ChangelogReplayRepository> repository)
        : m_repository(std::move(repository)) {}
    QCoro::Task<BatchReplayResult> call(ApplyChangelogBatchParams params);

private:
    std::shared_ptr<ChangelogReplayRepository> m_repository;
};

} // namespace tovrin
