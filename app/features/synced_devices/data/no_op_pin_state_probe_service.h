/*
 * Fills the probe service's interface with empty operations: the callbacks passed in are never
 * called, and probePeers() completes at once.
 */
#pragma once

#include "features/synced_devices/domain/services/pin_state_probe_service.h"

namespace tovrin {

// Never probes.
class NoOpPinStateProbeService final : public PinStateProbeService {
public:
    void startPeriodic(LocalDeviceIdFn, PeersFn, ShouldProbeFn) override {}
    QCoro::Task<void> probePeers(QList<Peer>, std::optional<QString>) override { co_return; }
};

} // namespace tovrin
