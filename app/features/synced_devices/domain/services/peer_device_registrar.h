#pragma once

namespace tovrin {

// Stores the peers that discovery finds in the table of known devices.
class PeerDeviceRegistrar {
public:
    virtual ~PeerDeviceRegistrar() = default;
    virtual void start() = 0;
};

// Until LAN discovery runs: no peers to store.
class NoOpPeerDeviceRegistrar final : public PeerDeviceRegistrar {
public:
    void start() override {}
};

} // namespace tovrin
