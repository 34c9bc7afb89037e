#pragma once

#include "core/domain/entities/peer.h"

#include <QList>

namespace tovrin {

// The live peer list of discovery, as everything outside discovery reads it.
class PeerProvider {
public:
    virtual ~PeerProvider() = default;

    // The peers found while discovery is searching; none otherwise.
    virtual QList<Peer> currentPeers() const = 0;
};

} // namespace tovrin
