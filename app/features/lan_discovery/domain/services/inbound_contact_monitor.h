#pragma once

#include "core/util/date_time.h"

#include <optional>

namespace tovrin {

// Tells whether anything from another machine has reached this device's WebSocket server.
class InboundContactMonitor {
public:
    virtual ~InboundContactMonitor() = default;
    // When the last connection from another machine arrived (UTC), or none since the start.
    virtual std::optional<DateTime> lastInboundAt() const = 0;
};

} // namespace tovrin
