#pragma once

#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"

namespace tovrin {

// The broadcaster while sync is off: every request completes at once and tells no one.
class NoOpSyncPinChangedBroadcaster final : public SyncPinChangedBroadcaster {
public:
    QCoro::Task<void> broadcastPinChanged(std::optional<QString>, std::optional<QString>, std::optional<QString>,
                                          bool) override {
        co_return;
    }
};

} // namespace tovrin
