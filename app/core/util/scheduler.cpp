/*
 * Runs callbacks after a delay or at an interval on QObject timers, and builds an awaitable delay
 * on top. QtScheduler maps each timer id to an Entry, which also backs the returned Timer. A
 * cancel goes from the entry to stop; a firing goes from timerEvent through runGuarded to the
 * callback.
 */
#include "core/util/scheduler.h"

#include "core/util/uncaught_error.h"

#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <coroutine>

namespace tovrin {

namespace {

// Copyable (the coroutine machinery may copy it); copies share one timer, cancelled when the last goes.
struct DelayAwaiter {
    Scheduler* scheduler;
    std::chrono::milliseconds delay;
    // The awaiter lives in the coroutine frame, so destroying a suspended frame drops the timer
    // and with it the pending resume.
    std::shared_ptr<Timer> timer = std::make_shared<Timer>();

    // Suspends even for a zero delay, so the waiter resumes from the timer callback.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        *timer = scheduler->singleShot(delay, [handle]() { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> Scheduler::delay(std::chrono::milliseconds delay) {
    // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
    DelayAwaiter awaiter{this, delay};
    co_await awaiter;
}

struct QtScheduler::Entry final : Cancellable {
    // Becomes null when the scheduler is destroyed, so a handle that outlives it can still be
    // cancelled.
    QPointer<QtScheduler> owner;
    int timerId = 0;
    bool repeating = false;
    bool active = true;
    Callback callback;

    void cancel() override {
        if (!active) {
            return;
        }
        active = false;
        if (owner) {
            owner->stop(timerId);
        }
    }
    bool isActive() const override { return active; }
};

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler() {
    for (auto& [id, entry] : m_entries) {
        // Handles may still refer to these entries; marking them inactive makes a later cancel do
        // nothing.
        entry->active = false;
        killTimer(id);
    }
}

Timer QtScheduler::singleShot(std::chrono::milliseconds delay, Callback callback) {
    return start(delay, false, std::move(callback));
}

Timer QtScheduler::periodic(std::chrono::milliseconds interval, Callback callback) {
    return start(interval, true, std::move(callback));
}

Timer QtScheduler::start(std::chrono::milliseconds interval, bool repeating, Callback callback) {
    auto entry = std::make_shared<Entry>();
    entry->owner = this;
    entry->repeating = repeating;
    entry->callback = std::move(callback);
    // Qt refuses negative timer intervals, so they are raised to zero.
    entry->timerId = startTimer(std::max(interval, std::chrono::milliseconds(0)), Qt::PreciseTimer);
    m_entries.emplace(entry->timerId, entry);
    return Timer(entry);
}

void QtScheduler::stop(int timerId) {
    // Only an id still in the map is killed: Qt reuses timer ids, and killing an old one again
    // could stop another timer.
    if (m_entries.erase(timerId) > 0) {
        killTimer(timerId);
    }
}

void QtScheduler::timerEvent(QTimerEvent* event) {
    const auto it = m_entries.find(event->timerId());
    if (it == m_entries.end()) {
        return;
    }
    // Keep the entry alive while its callback runs: the callback may cancel or drop its own handle.
    const std::shared_ptr<Entry> entry = it->second;
    // A one-shot is retired before its callback runs, so inside the callback its entry is already
    // inactive and cancelling it has no effect.
    if (!entry->repeating) {
        entry->active = false;
        stop(entry->timerId);
    }
    const Callback callback = entry->callback;
    runGuarded(QStringLiteral("timer callback"), callback);
}

} // namespace tovrin
