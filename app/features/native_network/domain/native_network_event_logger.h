#pragma once

namespace tovrin {

// Writes the host's network events into the log.
class NativeNetworkEventLogger {
public:
    virtual ~NativeNetworkEventLogger() = default;
    virtual void start() = 0;
};

// Until the host's network events exist: nothing to log.
class NoOpNativeNetworkEventLogger final : public NativeNetworkEventLogger {
public:
    void start() override {}
};

} // namespace tovrin
