#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// The share dialog's two timers: the offer's one-shot expiry and the countdown that ticks every second.
class ShareProjectTimerMixin {
public:
    static constexpr std::chrono::milliseconds kCountdownPeriod{1000};

    explicit ShareProjectTimerMixin(std::shared_ptr<Scheduler> scheduler);

    // Cancels both timers, then runs onExpired once after untilExpiry (rounded up to whole milliseconds,
    // so it never fires before the offer's expiry) and onTick every second.
    void startExpiryTimers(std::function<void()> onTick, std::function<void()> onExpired,
                           DateTime::Duration untilExpiry);
    void cancelTimers();
    bool hasTimers() const { return m_expiry.isActive() || m_countdown.isActive(); }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_expiry;
    Timer m_countdown;
};

} // namespace tovrin
