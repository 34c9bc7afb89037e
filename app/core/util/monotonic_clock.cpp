/*
 * Reads std::chrono::steady_clock and returns the time since its epoch in whole microseconds,
 * dropping any fraction.
 */
#include "core/util/monotonic_clock.h"

#include <chrono>

namespace tovrin {

qint64 SteadyMonotonicClock::elapsedMicroseconds() const {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count();
}

} // namespace tovrin
