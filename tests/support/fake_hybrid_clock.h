#pragma once

#include "core/domain/services/runtime/clock.h"

#include <chrono>
#include <memory>

namespace tovrin::test {

// The hybrid clock for tests. It answers `current` (2026-03-05T09:41:07.000Z unless told otherwise),
// which tests set or move by hand; with a step it moves on by the step after every reading, so times
// read one after another never look alike and sort in the order they were read.
class FakeHybridClock final : public Clock {
public:
    static inline const DateTime kStart = DateTime::utc(2026, 3, 5, 9, 41, 7);

    explicit FakeHybridClock(DateTime start = kStart, DateTime::Duration step = DateTime::Duration::zero())
        : current(start), m_start(start), m_step(step) {}
    // One second on at every reading, from kStart.
    static std::shared_ptr<FakeHybridClock> stepping() {
        return std::make_shared<FakeHybridClock>(kStart, std::chrono::seconds(1));
    }

    DateTime now() override {
        const DateTime answer = current;
        current = current.add(m_step);
        ++m_readings;
        return answer;
    }

    // How often the clock was read.
    int readings() const { return m_readings; }
    // The time the given reading (0 for the first) gave or gives, as long as no test sets `current`.
    DateTime reading(int index) const { return m_start.add(m_step * index); }

    DateTime current;

private:
    DateTime m_start;
    DateTime::Duration m_step;
    int m_readings = 0;
};

} // namespace tovrin::test
