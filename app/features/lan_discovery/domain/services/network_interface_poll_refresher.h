#pragma once

namespace tovrin {

// Polls the local addresses and re-runs discovery when they changed.
class NetworkInterfacePollRefresher {
public:
    virtual ~NetworkInterfacePollRefresher() = default;
    virtual void start() = 0;
};

// Until LAN discovery runs: nothing to watch.
class NoOpNetworkInterfacePollRefresher final : public NetworkInterfacePollRefresher {
public:
    void start() override {}
};

} // namespace tovrin
