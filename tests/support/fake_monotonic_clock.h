#pragma once

#include "core/util/monotonic_clock.h"

#include <chrono>

namespace tovrin::test {

// A stopwatch source that stands still until a test sets or moves it, so a measured operation takes
// exactly as long as the test says.
class FakeMonotonicClock final : public MonotonicClock {
public:
    qint64 elapsedMicroseconds() const override { return m_micros; }

    void setMicroseconds(qint64 micros) { m_micros = micros; }
    void advance(std::chrono::microseconds by) { m_micros += by.count(); }
    void advanceMilliseconds(qint64 ms) { m_micros += ms * 1000; }

private:
    qint64 m_micros = 0;
};

} // namespace tovrin::test
