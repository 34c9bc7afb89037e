/*
 * Runs timers against a virtual millisecond counter that moves only in advance(). Scheduling
 * stores an entry with an absolute due time and a sequence number, and the returned Timer is built
 * on that same entry. advance() repeatedly takes the earliest due entry, moves both clocks to its
 * time, runs the callback and drains the event loop, so timers scheduled along the way can still
 * fire in the same call.
 */
#include "support/fake_scheduler.h"

#include "core/util/uncaught_error.h"
#include "support/event_loop_helpers.h"

#include <algorithm>

namespace tovrin::test {

struct FakeScheduler::Entry final : Cancellable {
    qint64 due = 0;
    qint64 interval = 0;
    qint64 sequence = 0;
    bool repeating = false;
    bool active = true;
    Callback callback;

    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

FakeScheduler::FakeScheduler(std::shared_ptr<FakeWallClock> wallClock) : m_wallClock(std::move(wallClock)) {}

FakeScheduler::~FakeScheduler() {
    for (auto& entry : m_entries) {
        entry->active = false;
    }
}

Timer FakeScheduler::singleShot(std::chrono::milliseconds delay, Callback callback) {
    return add(delay, false, std::move(callback));
}

Timer FakeScheduler::periodic(std::chrono::milliseconds interval, Callback callback) {
    return add(interval, true, std::move(callback));
}

Timer FakeScheduler::add(std::chrono::milliseconds delay, bool repeating, Callback callback) {
    auto entry = std::make_shared<Entry>();
    const qint64 ms = std::max<qint64>(0, delay.count());
    // A negative delay counts as zero, so the timer is due at the current virtual time.
    entry->due = m_now + ms;
    // A periodic timer of zero interval would fire forever within one advance.
    entry->interval = std::max<qint64>(repeating ? 1 : 0, ms);
    entry->sequence = m_sequence++;
    entry->repeating = repeating;
    entry->callback = std::move(callback);
    m_entries.push_back(entry);
    return Timer(entry);
}

int FakeScheduler::activeTimerCount() const {
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->active; }));
}

void FakeScheduler::advance(std::chrono::milliseconds by) {
    const qint64 target = m_now + std::max<qint64>(0, by.count());
    drainEventLoop();
    while (true) {
        std::erase_if(m_entries, [](const auto& e) { return !e->active; });
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            if (entry->due <= target &&
                (!next || entry->due < next->due || (entry->due == next->due && entry->sequence < next->sequence))) {
                next = entry;
            }
        }
        if (!next) {
            break;
        }
        // Moved by the difference, not set to a value, so a wall time the test chose keeps its
        // offset.
        m_wallClock->advance(std::chrono::milliseconds(next->due - m_now));
        m_now = next->due;
        // Rearmed before the callback runs, so the callback can still cancel it. With an interval
        // of 100, advance(250) from 0 fires at 100 and 200 and leaves the timer due at 300.
        if (next->repeating) {
            next->due += next->interval;
            next->sequence = m_sequence++;
        } else {
            next->active = false;
        }
        const Callback callback = next->callback;
        runGuarded(QStringLiteral("timer callback"), callback);
        drainEventLoop();
    }
    m_wallClock->advance(std::chrono::milliseconds(target - m_now));
    m_now = target;
    drainEventLoop();
}

} // namespace tovrin::test
