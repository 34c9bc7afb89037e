/*
 * Decides whether this device may sync a project with a peer by setting its own pin against what
 * the peer announces. evaluateForProject first fills in the separate checks, then combines them
 * into ready, pending and pending discovery and takes the first that holds; if none does, the
 * first failed check gives the refusal reason. It keeps no state and takes the time as an
 * argument, so equal inputs give equal decisions. toLogData flattens a finished decision for the
 * log.
 */
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"

namespace tovrin {

SyncPairingGateDecision SyncPairingGateEvaluator::evaluateForProject(const std::optional<DateTime>& pinnedAt,
                                                                     const std::optional<QString>& localDeviceId,
                                                                     const DateTime& now,
                                                                     const std::optional<QString>& pinnedPeerId,
                                                                     const Peer& peer, const QString& projectId,
                                                                     bool hasOtherConfirmedMutualPeer) {
    // A pin time ahead of this clock counts as just now.
    std::optional<DateTime::Duration> sincePin;
    if (pinnedAt) {
        sincePin = std::max(now.difference(*pinnedAt), DateTime::Duration::zero());
    }

    SyncPairingGateDecision d;
    d.hasProject = peer.hasProject(projectId);
    d.isOnline = isOnlineLike(peer.status);
    d.pairedIdPresent = pinnedPeerId.has_value();
    d.pinnedPeerMatch = pinnedPeerId && *pinnedPeerId == peer.id.value();
    d.localDeviceIdPresent = localDeviceId.has_value();
    const bool basics = d.basicsHold();

    const std::optional<QString> remotePinned = peer.remotePinnedForProject(projectId);
    bool confirmedNull = peer.remotePinConfirmedNull;
    // An entry for this project overrides the peer-wide flag in both directions, so a false here
    // wins over a peer-wide true.
    if (peer.remotePinConfirmedNullByProject && peer.remotePinConfirmedNullByProject->contains(projectId)) {
        confirmedNull = peer.remotePinConfirmedNullByProject->value(projectId);
    }

    // Two absent optionals compare equal, so without the localDeviceId test an unknown local id
    // would match a peer that announces no pin.
    d.remotePinnedMatch = localDeviceId && remotePinned == localDeviceId;
    // An announcement made exactly at the pin time still counts as stale, since it is not after
    // the pin.
    d.staleRemotePinnedHint = pinnedAt && localDeviceId && remotePinned && *remotePinned != *localDeviceId &&
                              !confirmedNull && peer.lastAnnouncedAt && !peer.lastAnnouncedAt->isAfter(*pinnedAt);
    // The remote pin itself is not looked at: a peer announcing another device passes too. A pin
    // 29 seconds old qualifies, one 30 seconds old does not.
    d.softMutualAllowed = sincePin && *sincePin < kSoftGrace && !confirmedNull && !hasOtherConfirmedMutualPeer;

    const bool ready = basics && (d.remotePinnedMatch || d.softMutualAllowed);
    // With no remote pin announced, a pin 45 seconds old is held as pending, and at 60 seconds it
    // is refused as a mismatch. A confirmed null blocks the soft grace, so such a peer can be
    // pending from the first second.
    const bool retention = !d.softMutualAllowed && sincePin && *sincePin < kRetention &&
                           (!remotePinned || remotePinned == localDeviceId || d.staleRemotePinnedHint);
    const bool pending = basics && !ready && retention;
    // The other four basic checks must hold, and the project list must be empty or known to be
    // inconsistent. An unknown consistency does not equal false, so a non-empty list without the
    // project is then refused as missing it.
    const bool pendingDiscovery = !d.hasProject && d.isOnline && d.pairedIdPresent && d.pinnedPeerMatch &&
                                  d.localDeviceIdPresent &&
                                  (peer.projectIds.isEmpty() || peer.projectManifestConsistent == false);

    if (ready) {
        d.syncNowAllowed = true;
        d.reason = d.remotePinnedMatch ? SyncPairingGateReason::readyMutual : SyncPairingGateReason::readySoftGrace;
    } else if (pending) {
        d.pairingPending = true;
        d.reason = SyncPairingGateReason::pendingRetention;
    } else if (pendingDiscovery) {
        d.pairingPending = true;
        d.reason = SyncPairingGateReason::pendingDiscovery;
    } else if (!d.hasProject) {
        d.reason = SyncPairingGateReason::rejectMissingProject;
    } else if (!d.isOnline) {
        d.reason = SyncPairingGateReason::rejectOffline;
    } else if (!d.pairedIdPresent || !d.pinnedPeerMatch) {
        d.reason = SyncPairingGateReason::rejectNotPinnedPeer;
    } else if (!d.localDeviceIdPresent) {
        d.reason = SyncPairingGateReason::rejectMissingLocalDeviceId;
    } else {
        d.reason = SyncPairingGateReason::rejectRemotePinnedMismatch;
    }
    return d;
}

Json SyncPairingGateDecisionLogData::toLogData(const SyncPairingGateDecision& decision, const Peer& peer) {
    Json data = Json::object();
    data["gateReason"] = syncPairingGateReasonName(decision.reason);
    data["gateHasProject"] = decision.hasProject;
    data["gateIsOnline"] = decision.isOnline;
    data["gatePairedIdPresent"] = decision.pairedIdPresent;
    data["gatePinnedPeerMatch"] = decision.pinnedPeerMatch;
    data["gateLocalDeviceIdPresent"] = decision.localDeviceIdPresent;
    data["gateRemotePinnedMatch"] = decision.remotePinnedMatch;
    data["gateStaleRemotePinnedHint"] = decision.staleRemotePinnedHint;
    // softMutualAllowed is worked out without the basic checks, so it can be true for an offline
    // peer pinned 5 seconds ago; logging it there would suggest a permission that was not given.
    if (decision.basicsHold()) {
        data["gateSoftMutualAllowed"] = decision.softMutualAllowed;
    }
    data["gateSyncNowAllowed"] = decision.syncNowAllowed;
    data["gatePairingPending"] = decision.pairingPending;
    data["discoveryProjectIdsCount"] = peer.projectIds.size();
    data["discoveryAnnouncementEpoch"] = peer.announcementEpoch ? Json(*peer.announcementEpoch) : Json();
    data["discoveryLastAnnouncedAt"] = peer.lastAnnouncedAt ? Json(peer.lastAnnouncedAt->toIso8601String()) : Json();
    data["discoveryManifestHashPresent"] = peer.projectManifestHash.has_value();
    data["discoveryManifestConsistent"] =
        peer.projectManifestConsistent ? Json(*peer.projectManifestConsistent) : Json();
    return data;
}

} // namespace tovrin
