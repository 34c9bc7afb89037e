#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// Asks paired peers now and then whether they still hold this device's pin.
class PinStateProbeService {
public:
    using LocalDeviceIdFn = std::function<std::optional<QString>()>;
    using PeersFn = std::function<QList<Peer>()>;
    using ShouldProbeFn = std::function<bool()>;

    virtual ~PinStateProbeService() = default;

    // Replaces an earlier periodic probe. The functions are asked at every tick: this device's id (none
    // while unknown), the peers to probe, and whether to probe now at all.
    virtual void startPeriodic(LocalDeviceIdFn localDeviceId, PeersFn peers, ShouldProbeFn shouldProbe) = 0;
};

} // namespace tovrin
