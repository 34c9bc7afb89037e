/*
 * Reads the system clock, cuts the time to whole microseconds and returns it as a local DateTime.
 */
#include "core/util/wall_clock.h"

#include <chrono>

namespace tovrin {

DateTime SystemWallClock::now() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::fromMicrosecondsSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count(), false);
}

} // namespace tovrin
