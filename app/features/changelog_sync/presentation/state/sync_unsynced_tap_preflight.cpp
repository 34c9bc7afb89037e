/*
 * Decides whether a sync-now tap may go ahead and with which peer. evaluate puts the listed peers
 * through the pairing gate, keeps one decision per device id, and picks the pinned peer or else
 * the first allowed one in id order. If none is allowed, the ranking of the gate reasons selects
 * the one whose message is returned; both outcomes carry a count per reason. The other helpers
 * judge from a reason name whether a recovery fits, work out the rest of its cooldown, and turn
 * the counts into JSON. No state is kept here, so the caller supplies the current time and the
 * time elapsed.
 */
#include "features/changelog_sync/presentation/state/sync_unsynced_tap_preflight.h"

#include "core/util/json.h"

#include <algorithm>

namespace tovrin {

namespace {

// These two names are used where there is no gate decision to take a name from.
const QString kUnsyncedTapNoPeersReason = QStringLiteral("noPeersWithProject");
const QString kUnsyncedTapReadyUnknown = QStringLiteral("readyUnknown");

} // namespace

// The message and the failure reason stay unset, so they have a value only in a refusal.
UnsyncedTapPreflightResult UnsyncedTapPreflightResult::allowedWith(Peer peer, GateReasonBreakdown breakdown,
                                                                   QString reasonName) {
    UnsyncedTapPreflightResult result;
    result.allowed = true;
    result.peer = std::move(peer);
    result.breakdown = std::move(breakdown);
    result.reasonName = std::move(reasonName);
    return result;
}

// allowed keeps its default of false and peer stays unset, so a caller must check allowed before
// it reads the peer.
UnsyncedTapPreflightResult UnsyncedTapPreflightResult::rejected(QString message, SyncFailureReason failureReason,
                                                                GateReasonBreakdown breakdown, QString reasonName) {
    UnsyncedTapPreflightResult result;
    result.message = std::move(message);
    result.failureReason = failureReason;
    result.breakdown = std::move(breakdown);
    result.reasonName = std::move(reasonName);
    return result;
}

UnsyncedTapPreflightResult SyncUnsyncedTapPreflight::evaluate(const std::optional<DateTime>& lastPinnedAt,
                                                              const std::optional<QString>& localDeviceId,
                                                              const DateTime& now,
                                                              const std::optional<QString>& pinnedPeerId,
                                                              const QList<Peer>& peers, const QString& projectId) {
    // An empty list is answered before the gate, since with no decisions there would be no reason
    // to choose from. The breakdown still gets one entry with count 1, though no peer was judged.
    if (peers.isEmpty()) {
        return UnsyncedTapPreflightResult::rejected(QStringLiteral("No online peers were found for this project"),
                                                    SyncFailureReason::peerOffline, {{kUnsyncedTapNoPeersReason, 1}},
                                                    kUnsyncedTapNoPeersReason);
    }
    // A peer listed twice is judged, and synced with, by its later entry.
    std::map<QString, SyncPairingGateDecision> decisions;
    std::map<QString, Peer> latest;
    for (const Peer& peer : peers) {
        // Both maps are overwritten in step, so they hold the same ids and each decision belongs
        // to the entry kept. A list of A, B and a newer A gives two entries, with A judged by the
        // newer one.
        decisions.insert_or_assign(peer.id.value(),
                                   SyncPairingGateEvaluator::evaluateForProject(lastPinnedAt, localDeviceId, now,
                                                                                pinnedPeerId, peer, projectId));
        latest.insert_or_assign(peer.id.value(), peer);
    }
    // This counts device ids, not list entries, and includes the allowed peers. It is built before
    // the choice because both outcomes return it.
    GateReasonBreakdown breakdown = buildGateReasonBreakdown(decisions);

    // The map keeps the ids in ascending text order.
    QList<Peer> sorted;
    sorted.reserve(static_cast<qsizetype>(latest.size()));
    for (const auto& [peerId, peer] : latest) {
        sorted.append(peer);
    }

    std::optional<Peer> choice;
    if (pinnedPeerId) {
        const auto pinned = std::find_if(sorted.cbegin(), sorted.cend(),
                                         [&](const Peer& peer) { return peer.id.value() == *pinnedPeerId; });
        // at() cannot throw here: the peer was found in sorted, whose ids come from the same loop
        // as the decisions. A pinned peer that is refused does not end the search.
        if (pinned != sorted.cend() && decisions.at(*pinnedPeerId).syncNowAllowed) {
            choice = *pinned;
        }
    }
    if (!choice) {
        // The gate was given the pinned id for every peer, so whether another peer may be used
        // while one is pinned is already settled in its decision.
        choice = firstAllowedPeer(sorted, decisions);
    }
    if (!choice) {
        const std::optional<SyncPairingGateReason> primary = selectPrimaryRejectedReason(decisions);
        // Every listed peer has a decision, so a primary reason is always found; the fallback only keeps this
        // total.
        const SyncPairingGateReason reason = primary.value_or(SyncPairingGateReason::rejectOffline);
        const SyncGateFeedback feedback = syncGateFeedbackFor(reason);
        return UnsyncedTapPreflightResult::rejected(feedback.message, feedback.reason, std::move(breakdown),
                                                    syncPairingGateReasonName(reason));
    }
    const auto decision = decisions.find(choice->id.value());
    // The chosen peer came from the same ids as the decisions, so its decision is found; the other
    // name only keeps the expression complete.
    const QString reasonName =
        decision != decisions.cend() ? syncPairingGateReasonName(decision->second.reason) : kUnsyncedTapReadyUnknown;
    return UnsyncedTapPreflightResult::allowedWith(*choice, std::move(breakdown), reasonName);
}

// Takes the peers in the order given, so the smallest id wins only if the caller has sorted them.
// A peer without a decision is passed over.
std::optional<Peer>
SyncUnsyncedTapPreflight::firstAllowedPeer(const QList<Peer>& sortedPeers,
                                           const std::map<QString, SyncPairingGateDecision>& decisions) {
    for (const Peer& peer : sortedPeers) {
        const auto decision = decisions.find(peer.id.value());
        if (decision != decisions.cend() && decision->second.syncNowAllowed) {
            return peer;
        }
    }
    return std::nullopt;
}

// Scans for the lowest rank. With one peer offline (4) and one pending discovery (3), the result
// is pending discovery, whichever comes first in the map. An empty map gives none.
std::optional<SyncPairingGateReason>
SyncUnsyncedTapPreflight::selectPrimaryRejectedReason(const std::map<QString, SyncPairingGateDecision>& decisions) {
    std::optional<SyncPairingGateReason> primary;
    for (const auto& [peerId, decision] : decisions) {
        if (!primary) {
            primary = decision.reason;
            continue;
        }
        const int rank = reasonPriority(decision.reason);
        const int best = reasonPriority(*primary);
        // The reasons listed in reasonPriority have distinct ranks, so the name decides only
        // between different reasons that share the fallback rank. It keeps the result independent
        // of the order of the device ids.
        if (rank < best ||
            (rank == best && syncPairingGateReasonName(decision.reason) < syncPairingGateReasonName(*primary))) {
            primary = decision.reason;
        }
    }
    return primary;
}

GateReasonBreakdown
SyncUnsyncedTapPreflight::buildGateReasonBreakdown(const std::map<QString, SyncPairingGateDecision>& decisions) {
    GateReasonBreakdown breakdown;
    for (const auto& [peerId, decision] : decisions) {
        // A name not yet in the map starts at 0. Two offline peers and one ready peer give two
        // entries, with counts 2 and 1.
        ++breakdown[syncPairingGateReasonName(decision.reason)];
    }
    return breakdown;
}

int SyncUnsyncedTapPreflight::reasonPriority(SyncPairingGateReason reason) {
    // A refusal the user can act on comes first; readiness last, as it never refuses.
    switch (reason) {
    case SyncPairingGateReason::rejectNotPinnedPeer:
        return 0;
    case SyncPairingGateReason::rejectRemotePinnedMismatch:
        return 1;
    case SyncPairingGateReason::rejectMissingProject:
        return 2;
    case SyncPairingGateReason::pendingDiscovery:
        return 3;
    case SyncPairingGateReason::rejectOffline:
        return 4;
    case SyncPairingGateReason::rejectMissingLocalDeviceId:
        return 5;
    case SyncPairingGateReason::pendingRetention:
        return 6;
    case SyncPairingGateReason::pendingGrace:
        return 7;
    case SyncPairingGateReason::readyMutual:
        return 8;
    case SyncPairingGateReason::readySoftGrace:
        return 9;
    }
    // A value outside the list ranks behind all the named ones. As the switch has no default
    // label, compilers can warn about a new enumerator that lacks a rank.
    return 10;
}

bool SyncUnsyncedTapPreflight::shouldTriggerRecovery(const QString& reasonName) {
    // The peer does not pin this device yet, or a pairing change is still spreading: fresh announcements may
    // settle it.
    for (const SyncPairingGateReason reason :
         {SyncPairingGateReason::rejectNotPinnedPeer, SyncPairingGateReason::rejectRemotePinnedMismatch,
          SyncPairingGateReason::pendingRetention, SyncPairingGateReason::pendingGrace}) {
        // The result of evaluate carries the reason as a name, so the comparison is by name too. A
        // name that matches none of the four answers false.
        if (syncPairingGateReasonName(reason) == reasonName) {
            return true;
        }
    }
    return false;
}

qint64 SyncUnsyncedTapPreflight::cooldownRemainingSeconds(std::chrono::milliseconds elapsed) {
    // The subtraction is done in milliseconds and the result cut to whole seconds: 2500 ms elapsed
    // leaves 5500 ms, which gives 5. With 7500 ms elapsed the answer is already 0, although 500 ms
    // remain.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(kRecoveryCooldown) - elapsed;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
    // Past the cooldown the difference is negative, so 9000 ms elapsed gives -1 and is raised to
    // 0. A negative elapsed time, as after a clock step back, is held at 8.
    return std::clamp<qint64>(seconds, 0, kRecoveryCooldown.count());
}

Json SyncUnsyncedTapPreflight::breakdownJson(const GateReasonBreakdown& breakdown) {
    // Starting from an object makes an empty breakdown an empty object.
    Json object = Json::object();
    for (const auto& [name, count] : breakdown) {
        object[name.toStdString()] = count;
    }
    return object;
}

} // namespace tovrin
