#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QString>

namespace tovrin::test {

// The three fields most tests care about; the rest as a new peer has them.
struct PeerSeed {
    QString id;
    QString name;
    QString userId;

    operator Peer() const { // NOLINT(google-explicit-constructor): seeds stand for peers in tables
        Peer peer;
        peer.id = DeviceId(id);
        peer.peerName = name;
        peer.userId = userId;
        return peer;
    }
};

inline QList<Peer> peers(const QList<PeerSeed>& seeds) {
    QList<Peer> list;
    for (const PeerSeed& seed : seeds) {
        list.append(seed);
    }
    return list;
}

} // namespace tovrin::test
