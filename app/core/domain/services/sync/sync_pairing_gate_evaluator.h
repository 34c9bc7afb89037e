#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/sync_pairing_gate_reason.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// Whether this device and one peer are paired for a project now: ready, still settling, or refused.
struct SyncPairingGateDecision {
    bool hasProject = false;
    bool isOnline = false;
    bool pairedIdPresent = false;
    bool pinnedPeerMatch = false;
    bool localDeviceIdPresent = false;
    bool remotePinnedMatch = false;
    // The peer names another pin, but it has not announced since this device pinned it.
    bool staleRemotePinnedHint = false;
    bool softMutualAllowed = false;
    bool syncNowAllowed = false;
    bool pairingPending = false;
    SyncPairingGateReason reason = SyncPairingGateReason::rejectNotPinnedPeer;

    // The five checks that hold whatever the peer pins.
    bool basicsHold() const {
        return hasProject && isOnline && pairedIdPresent && pinnedPeerMatch && localDeviceIdPresent;
    }

    bool operator==(const SyncPairingGateDecision&) const = default;
};

// The one rule set for mutual pairing, shared by the server's request gate, auto-sync and the user's sync.
// Pins change on the two devices at slightly different moments and announcements travel late, so a pin
// fresh on this side is given a short grace before the peer's announcement must agree.
class SyncPairingGateEvaluator {
public:
    // Right after pinning, a peer whose announcement does not show the pin yet may still sync.
    static constexpr std::chrono::seconds kSoftGrace{30};
    // Until then a disagreeing announcement holds the sync rather than refusing it.
    static constexpr std::chrono::seconds kRetention{60};

    // Pure. pinnedAt: when this device pinned for the project; pinnedPeerId: its pin for the project;
    // hasOtherConfirmedMutualPeer: another listed peer already announces this device as its pin.
    static SyncPairingGateDecision evaluateForProject(const std::optional<DateTime>& pinnedAt,
                                                      const std::optional<QString>& localDeviceId, const DateTime& now,
                                                      const std::optional<QString>& pinnedPeerId, const Peer& peer,
                                                      const QString& projectId,
                                                      bool hasOtherConfirmedMutualPeer = false);
};

// The log form of a decision and the peer it was made for.
class SyncPairingGateDecisionLogData {
public:
    // "gateReason", the checks ("gateSoftMutualAllowed" only when the five basic checks hold), the
    // outcome, then what discovery knows of the peer's announcement. Callers put their own keys first.
    static Json toLogData(const SyncPairingGateDecision& decision, const Peer& peer);
};

} // namespace tovrin
