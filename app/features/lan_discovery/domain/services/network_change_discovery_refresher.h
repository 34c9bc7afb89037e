#pragma once

namespace tovrin {

// Re-runs discovery when the network interfaces change.
class NetworkChangeDiscoveryRefresher {
public:
    virtual ~NetworkChangeDiscoveryRefresher() = default;
    virtual void start() = 0;
};

} // namespace tovrin
