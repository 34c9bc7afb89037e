#pragma once

#include <QtGlobal>

namespace tovrin {

// Time that only moves forward, for measuring how long something took. Unlike WallClock it never
// jumps when the system clock is set.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Microseconds since an arbitrary start; only differences mean anything.
    virtual qint64 elapsedMicroseconds() const = 0;
};

// The operating system's steady clock.
class SteadyMonotonicClock final : public MonotonicClock {
public:
    qint64 elapsedMicroseconds() const override;
};

} // namespace tovrin
