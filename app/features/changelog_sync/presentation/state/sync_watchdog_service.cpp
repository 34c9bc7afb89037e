/*
 * Arms and cancels three independent one-shot timers and keeps the count that limits automatic
 * retries. Arming a timer first cancels the pending one of its kind, so no two of a kind run
 * together. Retries are granted only after the run was marked as manual, and using them up clears
 * that mark.
 */
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"

#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"

namespace tovrin {

namespace {
const QString kSyncWatchdogOwner = QStringLiteral("SyncWatchdogService");
}

SyncWatchdogService::SyncWatchdogService(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

SyncWatchdogService::~SyncWatchdogService() = default;

void SyncWatchdogService::scheduleSyncWatchdog(std::function<void()> callback) {
    cancelWatchdogs();
    m_syncWatchdog = m_scheduler->singleShot(kStallTimeout, std::move(callback));
}

void SyncWatchdogService::cancelWatchdogs() {
    SyncCancelGuard::cancelTimer(m_syncWatchdog, QStringLiteral("_syncWatchdog"), kSyncWatchdogOwner);
}

void SyncWatchdogService::scheduleTrailingProgressEmit(std::function<void()> callback) {
    cancelTrailingProgressEmit();
    m_trailingEmitTimer = m_scheduler->singleShot(kTrailingProgressDelay, std::move(callback));
}

void SyncWatchdogService::cancelTrailingProgressEmit() {
    SyncCancelGuard::cancelTimer(m_trailingEmitTimer, QStringLiteral("_trailingEmitTimer"), kSyncWatchdogOwner);
}

bool SyncWatchdogService::tryScheduleRetry(std::chrono::milliseconds delay, std::function<void()> callback) {
    if (!m_manualSync) {
        return false;
    }
    // With a limit of 4, the first four calls raise the count to 4 and arm the timer. The fifth
    // clears count and mark, so later calls are refused until markManualSync is called again.
    if (m_retryCount < kMaxRetries) {
        ++m_retryCount;
        SyncCancelGuard::cancelTimer(m_retryTimer, QStringLiteral("_retryTimer"), kSyncWatchdogOwner);
        m_retryTimer = m_scheduler->singleShot(delay, std::move(callback));
        return true;
    }
    resetRetryState();
    return false;
}

void SyncWatchdogService::resetRetryState() {
    m_retryCount = 0;
    m_manualSync = false;
}

// Nothing is awaited, so the timers are already cancelled when the caller gets the task back.
QCoro::Task<void> SyncWatchdogService::close() {
    SyncCancelGuard::cancelTimer(m_syncWatchdog, QStringLiteral("_syncWatchdog"), kSyncWatchdogOwner);
    SyncCancelGuard::cancelTimer(m_retryTimer, QStringLiteral("_retryTimer"), kSyncWatchdogOwner);
    SyncCancelGuard::cancelTimer(m_trailingEmitTimer, QStringLiteral("_trailingEmitTimer"), kSyncWatchdogOwner);
    resetRetryState();
    co_return;
}

} // namespace tovrin
