#pragma once

#include <QString>

namespace tovrin {

// Another device found on the local network, as the peer registry holds it.
struct Peer {
    QString id;
    QString name;

    bool operator==(const Peer&) const = default;
};

} // namespace tovrin
