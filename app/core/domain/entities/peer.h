#pragma once

#include <QString>

namespace tovrin {

// Another device found on the local network, as the peer registry holds it: its device id, the name
// it announces and the owner user id it announces.
struct Peer {
    QString id;
    QString peerName;
    QString userId;

    bool operator==(const Peer&) const = default;
};

} // namespace tovrin
