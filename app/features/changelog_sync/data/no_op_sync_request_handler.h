#pragma once

#include "features/changelog_sync/domain/services/sync_request_handler.h"

namespace tovrin {

// The handler while sync is off: starts nothing, never listens and reports nothing.
class NoOpSyncRequestHandler final : public SyncRequestHandler {
public:
    bool isListening() const override { return false; }
    void start() override {}
    void stop() override {}
    Stream<std::optional<QString>> onIncomingSyncStarted() const override { return m_started.stream(); }
    Stream<SyncIncomingApplied> onIncomingDataApplied() const override { return m_applied.stream(); }

private:
    StreamController<std::optional<QString>> m_started;
    StreamController<SyncIncomingApplied> m_applied;
};

} // namespace tovrin
