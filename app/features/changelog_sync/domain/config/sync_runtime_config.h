#pragma once

#include <chrono>

namespace tovrin {

// Timings of a sync session that are fixed for the program.
class SyncRuntimeConfig {
public:
    virtual ~SyncRuntimeConfig() = default;
    // How long a sender waits for "batch_ack".
    virtual std::chrono::milliseconds batchAckTimeout() const = 0;

    // The one configuration in use: a DefaultSyncRuntimeConfig.
    static const SyncRuntimeConfig& instance();
};

class DefaultSyncRuntimeConfig final : public SyncRuntimeConfig {
public:
    std::chrono::milliseconds batchAckTimeout() const override { return std::chrono::seconds(45); }
};

inline const SyncRuntimeConfig& SyncRuntimeConfig::instance() {
    static const DefaultSyncRuntimeConfig kDefault;
    return kDefault;
}

} // namespace tovrin
