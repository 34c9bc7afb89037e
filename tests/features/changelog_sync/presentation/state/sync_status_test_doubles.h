#pragma once

// What the sync status tests drive by hand: the progress of automatic syncs and the sessions peers run
// against this device.

#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"

namespace tovrin::test {

class ScriptedAutoTrigger final : public SyncAutoTriggerService {
public:
    void start() override {}
    void stop() override {}
    void restart() override {}
    void setWatchedProjectIdProvider(WatchedProjectIdProvider provider) override { watched = std::move(provider); }
    Stream<SyncProgress> onAutoSyncProgress() const override { return progress.stream(); }
    StreamController<SyncProgress> progress;
    WatchedProjectIdProvider watched;
};

class ScriptedIncomingSessions final : public SyncRequestHandler {
public:
    bool isListening() const override { return true; }
    void start() override {}
    void stop() override {}
    Stream<std::optional<QString>> onIncomingSyncStarted() const override { return started.stream(); }
    Stream<SyncIncomingApplied> onIncomingDataApplied() const override { return applied.stream(); }
    StreamController<std::optional<QString>> started;
    StreamController<SyncIncomingApplied> applied;
};

} // namespace tovrin::test
