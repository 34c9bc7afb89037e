#pragma once

#include "core/domain/services/discovery/peer_provider.h"

namespace tovrin::test {

// Peers set by hand; peersStream carries only what the test adds to `lists`.
class FixedPeerProvider final : public PeerProvider {
public:
    QList<Peer> currentPeers() const override { return peers; }
    Stream<QList<Peer>> peersStream() const override { return lists.stream(); }
    QList<Peer> getPeersWithProject(const QString& projectId) const override {
        QList<Peer> matching;
        for (const Peer& peer : peers) {
            if (peer.hasProject(projectId)) {
                matching.append(peer);
            }
        }
        return matching;
    }

    QList<Peer> peers;
    StreamController<QList<Peer>> lists;
};

} // namespace tovrin::test
