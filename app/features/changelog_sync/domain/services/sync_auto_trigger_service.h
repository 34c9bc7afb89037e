#pragma once

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/util/stream.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// The automatic sync with the pinned peer: once both devices are seen to pin each other it ticks every
// 300 s and starts the runs that are due under the per-peer lock. One registry singleton; it is also the
// AutoTriggerControl that pairing code arms.
class SyncAutoTriggerService : public AutoTriggerControl {
public:
    using WatchedProjectIdProvider = std::function<std::optional<QString>()>;

    ~SyncAutoTriggerService() override = default;

    // Arms the trigger unless auto-sync is switched off: watches the peer list and waits for mutual pairing.
    void start() override = 0;
    // Drops the peer watch, every timer and the run bookkeeping.
    void stop() override = 0;
    // stop, then start.
    void restart() override = 0;
    // The project shown to the user wins when the peer shares several; a later call replaces it.
    virtual void setWatchedProjectIdProvider(WatchedProjectIdProvider provider) = 0;
    // Every progress event of every automatic run, in arrival order.
    virtual Stream<SyncProgress> onAutoSyncProgress() const = 0;
};

} // namespace tovrin
