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

// Reasons a pair request ends without a pairing, as `PairRequestRejectedNotification` carries them.
inline constexpr const char* kPairDeclineSyncInProgress = "sync_in_progress";
inline constexpr const char* kPairDeclineQueued = "queued_request_in_progress";
// Ours, not a peer's: the peer accepted but this device could not store the pairing.
inline constexpr const char* kPairLocalPinFailed = "local_pin_failed";

// The heading key of the toast for a pair request that ended without a pairing, by its reason; every
// reason a peer gives that is not named here reads as a decline. Its argument is "device".
inline QString pairRejectedTitleKey(const QString& reason) {
    return reason == QLatin1String(kPairDeclineSyncInProgress) ? QStringLiteral("pairRequestRejectedSyncInProgress")
           : reason == QLatin1String(kPairDeclineQueued)       ? QStringLiteral("pairRequestRejectedBusy")
           : reason == QLatin1String(kPairLocalPinFailed)      ? QStringLiteral("pairRequestLocalPinFailed")
                                                               : QStringLiteral("pairRequestRejectedByPeer");
}

} // namespace tovrin
