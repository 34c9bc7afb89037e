#pragma once

namespace tovrin {

// Writes the host's network events into the log.
class NativeNetworkEventLogger {
public:
    virtual ~NativeNetworkEventLogger() = default;
    // Subscribes to the diagnostics service's events, replacing an earlier subscription.
    virtual void start() = 0;
};

} // namespace tovrin
