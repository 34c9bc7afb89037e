#pragma once

#include "core/util/date_time.h"

namespace tovrin {

// Physical time. Logic takes it injected so that tests can freeze and move it.
class WallClock {
public:
    virtual ~WallClock() = default;
    // The current time as a local date-time with microsecond precision.
    virtual DateTime now() const = 0;

    qint64 nowMilliseconds() const { return now().millisecondsSinceEpoch(); }
};

// The operating system's clock.
class SystemWallClock final : public WallClock {
public:
    DateTime now() const override;
};

} // namespace tovrin
