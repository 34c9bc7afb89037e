#pragma once

#include <QString>

#include <variant>

namespace tovrin {

// One-off pairing notices of the paired-devices holder: never part of its state, shown once as a toast.

// An unpair refused because it came too soon after the last pairing operation.
struct PairThrottledNotification {
    bool operator==(const PairThrottledNotification&) const = default;
};

// A pair request that was not delivered or not answered in time; `device` is the peer's name.
struct PairRequestTimedOutNotification {
    QString device;
    bool operator==(const PairRequestTimedOutNotification&) const = default;
};

// The peer declined a pair request, with its reason ("user_rejected", "sync_in_progress", …).
struct PairRequestRejectedNotification {
    QString device;
    QString reason;
    bool operator==(const PairRequestRejectedNotification&) const = default;
};

// The paired peer ended the pairing; `device` is its name, else its id.
struct PairRevokedByPeerNotification {
    QString device;
    bool operator==(const PairRevokedByPeerNotification&) const = default;
};

// A peer on an older build was first seen changing its pin; `device` is its name, else its id.
struct PeerOnOldBuildNotification {
    QString device;
    bool operator==(const PeerOnOldBuildNotification&) const = default;
};

using SyncedDevicesNotification =
    std::variant<PairThrottledNotification, PairRequestTimedOutNotification, PairRequestRejectedNotification,
                 PairRevokedByPeerNotification, PeerOnOldBuildNotification>;

} // namespace tovrin
