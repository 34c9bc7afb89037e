#pragma once

#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <functional>
#include <memory>

namespace tovrin {

class OwnerSyncSession;
class TaggedLogger;

// Ends sharing when the published offer runs out of time, or defers that to the end of a transfer
// under way.
class OwnerSessionExpiryManager {
public:
    // Stops sharing without "graceful"; not awaited by the timer.
    using StopSharing = std::function<void()>;

    OwnerSessionExpiryManager(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<Scheduler> scheduler,
                              std::shared_ptr<WallClock> clock, std::shared_ptr<TaggedLogger> log,
                              StopSharing stopSharing);

    void start(const QrPayload& offer);
    void cancel() { m_timer.cancel(); }

private:
    void onExpired();

    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    StopSharing m_stopSharing;
    Timer m_timer;
};

} // namespace tovrin
