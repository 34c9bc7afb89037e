#pragma once

#include "core/util/wall_clock.h"

#include <QString>

namespace tovrin {

// Log entry ids: "<µs since the epoch>-<process-wide counter>-<four hex digits>". Ids made within one
// microsecond still differ by their counter; the time part tells runs apart.
class SimpleLogIdGenerator {
public:
    static QString generate(const WallClock& clock);
};

} // namespace tovrin
