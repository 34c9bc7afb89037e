/*
 * Holds the countdown that limits how long an interrupted transfer stays paused: it can be started
 * again, cancelled, or left to run out, which ends the transfer through the shared session.
 */
#pragma once

#include "core/util/scheduler.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

class OwnerSyncSession;
class TaggedLogger;

// The time a joiner that dropped during the database stream has to come back.
class OwnerReconnectManager {
public:
    static constexpr std::chrono::seconds kWindow{120};

    using BackgroundNotifier = std::function<void(const InitialSyncEvent&)>;

    OwnerReconnectManager(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<Scheduler> scheduler,
                          std::shared_ptr<TaggedLogger> log, BackgroundNotifier notifyBackground);

    void startReconnectWindow();
    void cancelReconnectWindow() { m_timer.cancel(); }
    // The timer itself is the only record of the window, so there is no separate flag to keep in
    // step.
    bool isWindowOpen() const { return m_timer.isActive(); }

private:
    void onExpired();

    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<TaggedLogger> m_log;
    BackgroundNotifier m_notifyBackground;
    Timer m_timer;
};

} // namespace tovrin
