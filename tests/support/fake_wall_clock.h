#pragma once

#include "core/util/wall_clock.h"

namespace tovrin::test {

// A wall clock that stands still until a test sets or moves it (FakeScheduler moves it too).
class FakeWallClock final : public WallClock {
public:
    // 2026-03-05T09:41:07.000Z unless told otherwise.
    explicit FakeWallClock(DateTime start = DateTime::utc(2026, 3, 5, 9, 41, 7));

    DateTime now() const override { return m_now.toLocal(); }

    void set(DateTime value) { m_now = value; }
    void setMilliseconds(qint64 ms) { m_now = DateTime::fromMillisecondsSinceEpoch(ms, true); }
    void advance(DateTime::Duration by) { m_now = m_now.add(by); }

private:
    DateTime m_now;
};

} // namespace tovrin::test
