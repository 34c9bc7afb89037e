#pragma once

namespace tovrin {

// Forces rediscovery when paired peers fall silent.
class PeerReachabilityWatchdog {
public:
    virtual ~PeerReachabilityWatchdog() = default;
    virtual void start() = 0;
};

// Until LAN discovery runs: nothing to watch.
class NoOpPeerReachabilityWatchdog final : public PeerReachabilityWatchdog {
public:
    void start() override {}
};

} // namespace tovrin
