/*
 * Keeps one expiry shot and one repeating tick on a shared scheduler, and starting them again
 * replaces the earlier pair.
 */
#include "features/project_sharing/presentation/state/share_project_timer_mixin.h"

namespace tovrin {

ShareProjectTimerMixin::ShareProjectTimerMixin(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(std::move(scheduler)) {}

void ShareProjectTimerMixin::startExpiryTimers(std::function<void()> onTick, std::function<void()> onExpired,
                                               DateTime::Duration untilExpiry) {
    cancelTimers();
    // Rounding down would let 1500.4 ms fire at 1500, before the offer ends; ceil makes it 1501.
    m_expiry = m_scheduler->singleShot(std::chrono::ceil<std::chrono::milliseconds>(untilExpiry), std::move(onExpired));
    // Expiry does not stop this tick; cancelTimers() does.
    m_countdown = m_scheduler->periodic(kCountdownPeriod, std::move(onTick));
}

void ShareProjectTimerMixin::cancelTimers() {
    m_expiry.cancel();
    m_countdown.cancel();
}

} // namespace tovrin
