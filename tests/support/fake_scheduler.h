#pragma once

#include "core/util/scheduler.h"
#include "support/fake_wall_clock.h"

#include <memory>
#include <vector>

namespace tovrin::test {

// A scheduler in virtual time. Nothing fires until the test advances time; advance() then fires every
// due timer in time order (ties in the order they were scheduled), moving the fake wall clock to
// each timer's due time, and runs the event loop's queued work after each callback, so awaited
// delays and stream events settle at the right virtual moment. No real waiting ever happens.
class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(std::shared_ptr<FakeWallClock> wallClock = std::make_shared<FakeWallClock>());
    ~FakeScheduler() override;

    Timer singleShot(std::chrono::milliseconds delay, Callback callback) override;
    Timer periodic(std::chrono::milliseconds interval, Callback callback) override;

    void advance(std::chrono::milliseconds by);
    // Fires what is due now (zero delays) without moving time.
    void flush() { advance(std::chrono::milliseconds(0)); }

    std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(m_now); }
    int activeTimerCount() const;
    const std::shared_ptr<FakeWallClock>& wallClock() const { return m_wallClock; }

private:
    struct Entry;
    Timer add(std::chrono::milliseconds delay, bool repeating, Callback callback);

    std::shared_ptr<FakeWallClock> m_wallClock;
    qint64 m_now = 0;
    qint64 m_sequence = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace tovrin::test
