#pragma once

#include "core/util/scheduler.h"

#include <QEasingCurve>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// A value running from 0 to 1 over a duration, eased, stepped by the injected scheduler's frames
// rather than by Qt's animation clock, so the screens' scrolls, fades, page slides and indicators
// run in virtual time under test. The last step lands on 1 exactly at the end of the duration.
class ScheduledAnimation {
public:
    // Gets the eased value, 0 … 1 for the curves used here.
    using Step = std::function<void(qreal)>;
    using Done = std::function<void()>;

    static constexpr std::chrono::milliseconds kFrame{16};

    // Null: the registered scheduler, else Qt's timers.
    explicit ScheduledAnimation(std::shared_ptr<Scheduler> scheduler = nullptr);
    ~ScheduledAnimation();
    ScheduledAnimation(const ScheduledAnimation&) = delete;
    ScheduledAnimation& operator=(const ScheduledAnimation&) = delete;

    // Starts a run, replacing one still going (which then gets neither its last step nor its done). A
    // duration of zero or less steps to the end at once.
    void start(std::chrono::milliseconds duration, const QEasingCurve& curve, Step onStep, Done onDone = {});
    // Ends a run where it stands: no last step, no done.
    void stop();
    // Jumps a run to its end (last step, then done).
    void finish();
    bool isRunning() const { return m_running; }

    const std::shared_ptr<Scheduler>& scheduler() const { return m_scheduler; }

    // The standard ease-in-out: a cubic Bézier through (0.42, 0) and (0.58, 1).
    static QEasingCurve easeInOut();
    // The registered scheduler when `given` is null, else Qt's timers.
    static std::shared_ptr<Scheduler> schedulerOr(std::shared_ptr<Scheduler> given);

private:
    void tick();
    void complete();

    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_ticker;
    Timer m_finisher;
    std::chrono::milliseconds m_duration{0};
    std::chrono::milliseconds m_elapsed{0};
    QEasingCurve m_curve;
    Step m_onStep;
    Done m_onDone;
    bool m_running = false;
};

} // namespace tovrin
