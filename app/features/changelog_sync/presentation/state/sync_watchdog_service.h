#pragma once

#include "core/util/scheduler.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// The timers of one sync status holder: the watchdog that notices a run that stopped moving, the timer of
// the automatic retry of a user-started run with its bookkeeping, and a short trailing timer for progress.
// One per holder, so two open project screens never share timers or retry counts.
class SyncWatchdogService {
public:
    static constexpr std::chrono::seconds kStallTimeout{30};
    static constexpr std::chrono::milliseconds kTrailingProgressDelay{80};
    static constexpr int kMaxRetries = 4;

    explicit SyncWatchdogService(std::shared_ptr<Scheduler> scheduler);
    ~SyncWatchdogService();
    SyncWatchdogService(const SyncWatchdogService&) = delete;
    SyncWatchdogService& operator=(const SyncWatchdogService&) = delete;

    // Runs `callback` 30 s from now, replacing the stall timer pending.
    void scheduleSyncWatchdog(std::function<void()> callback);
    void cancelWatchdogs();
    // Runs `callback` 80 ms from now, replacing the trailing timer pending.
    void scheduleTrailingProgressEmit(std::function<void()> callback);
    void cancelTrailingProgressEmit();

    // The current run was started by the user (or by a retry of such a run).
    void markManualSync() { m_manualSync = true; }
    bool isManualSync() const { return m_manualSync; }
    int retryCount() const { return m_retryCount; }

    // For a user-started run with retries left: counts one more, arms `callback` after `delay` in place of
    // the pending retry and answers true. Refuses otherwise; past the last retry it also clears the state.
    bool tryScheduleRetry(std::chrono::milliseconds delay, std::function<void()> callback);
    // Count back to 0 and the user-started mark cleared. A pending retry stays armed: the holder's retry
    // checks its own state when it fires.
    void resetRetryState();

    // Cancels and forgets every timer, then resets the retry state.
    QCoro::Task<void> close();

private:
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_syncWatchdog;
    Timer m_retryTimer;
    Timer m_trailingEmitTimer;
    int m_retryCount = 0;
    bool m_manualSync = false;
};

} // namespace tovrin
