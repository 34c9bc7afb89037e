#pragma once

#include "features/changelog_sync/domain/services/sync_request_handler.h"

namespace tovrin {

// The handler while sync is off: starts nothing and never listens.
class NoOpSyncRequestHandler final : public SyncRequestHandler {
public:
    bool isListening() const override { return false; }
    void start() override {}
};

} // namespace tovrin
