#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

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
    // One probe run over the online peers other than this device; completes when every probe has ended.
    // A run within 3 s of the last one does nothing.
    virtual QCoro::Task<void> probePeers(QList<Peer> peers, std::optional<QString> localDeviceId) = 0;
};

} // namespace tovrin
