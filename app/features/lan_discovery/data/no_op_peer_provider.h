#pragma once

#include "core/domain/services/discovery/peer_provider.h"

namespace tovrin {

// Discovery never searches yet, so there is never a peer to offer.
class NoOpPeerProvider final : public PeerProvider {
public:
    QList<Peer> currentPeers() const override { return {}; }
};

} // namespace tovrin
