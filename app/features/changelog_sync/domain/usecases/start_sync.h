#pragma once

#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <memory>

namespace tovrin {

// Starts a sync run with a peer for a project: the run's progress stream.
class StartSync final {
public:
    explicit StartSync(std::shared_ptr<SyncRepository> repository) : m_repository(std::move(repository)) {}

    Stream<SyncProgress> call(const StartSyncParams& params) const {
        return m_repository->startSync(params.peer, params.projectId);
    }

private:
    std::shared_ptr<SyncRepository> m_repository;
};

} // namespace tovrin
