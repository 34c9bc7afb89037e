#pragma once

#include "features/lan_discovery/data/services/peer_registry_rig.h"
#include "support/log_capture.h"

#include <QList>
#include <QString>

#include <chrono>

namespace tovrin::test {

// A peer as an announcement from id at ip (port 8765) would list it, last seen `silentFor` ago.
inline Peer seededPeer(const PeerRegistryRig& rig, const QString& id, const QString& ip,
                       std::chrono::milliseconds silentFor = std::chrono::milliseconds(0),
                       PeerStatus status = PeerStatus::online) {
    Peer peer = Peer::fromAnnouncement(rig.announcement(id, ip), status, 1.0);
    peer.lastSeen = rig.wall->now().toUtc().subtract(silentFor);
    return peer;
}

// The data of every entry logged with exactly this message, in order.
inline QList<Json> loggedData(const LogCapture& capture, const QString& message) {
    QList<Json> data;
    for (const LogEntry& entry : capture.withMessage(message)) {
        data.append(entry.data.value_or(Json()));
    }
    return data;
}

} // namespace tovrin::test
