#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/stream.h"

#include <QList>

namespace tovrin {

// The live peer list of discovery, as everything outside discovery reads it.
class PeerProvider {
public:
    virtual ~PeerProvider() = default;

    // The peers found while discovery is searching; none otherwise.
    virtual QList<Peer> currentPeers() const = 0;
    // The peer list of each new discovery state (empty for a state that is not searching).
    virtual Stream<QList<Peer>> peersStream() const = 0;
    // The current peers that offer the project.
    virtual QList<Peer> getPeersWithProject(const QString& projectId) const = 0;
};

} // namespace tovrin
