#pragma once

#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"

namespace tovrin {

// The trigger while sync is off: never arms, never starts a run, and its progress stream never emits.
class NoOpSyncAutoTriggerService final : public SyncAutoTriggerService {
public:
    void start() override {}
    void stop() override {}
    void restart() override {}
    void setWatchedProjectIdProvider(WatchedProjectIdProvider) override {}
    Stream<SyncProgress> onAutoSyncProgress() const override { return {}; }
};

} // namespace tovrin
