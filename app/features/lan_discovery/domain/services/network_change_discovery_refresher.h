#pragma once

namespace tovrin {

// Re-runs discovery when the network interfaces change.
class NetworkChangeDiscoveryRefresher {
public:
    virtual ~NetworkChangeDiscoveryRefresher() = default;
    virtual void start() = 0;
};

// Until LAN discovery runs: nothing to watch.
class NoOpNetworkChangeDiscoveryRefresher final : public NetworkChangeDiscoveryRefresher {
public:
    void start() override {}
};

} // namespace tovrin
