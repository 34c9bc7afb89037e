/*
 * Decides whether a peer may sync a project with this device, by comparing the pins both sides
 * hold for that project. Cheap checks come first and return at once: missing ids, a missing or
 * different local pin, then a declared remote pin that names another device. Only a request that
 * passes them gets a peer object from resolvePeerForGate, which the shared gate evaluator then
 * judges. Every outcome carries a reason and log data for the caller, and the pins are read but
 * not changed.
 */
#include "features/changelog_sync/data/server/sync_mutual_pairing_validator.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {
namespace {

Json optionalText(const std::optional<QString>& text) {
    return text ? Json(*text) : Json();
}

// Used for the refusals made before the evaluator runs. They are final answers, so pairing is
// never reported as pending.
SyncMutualPairingValidationResult gateRefusal(SyncPairingGateReason reason) {
    SyncMutualPairingValidationResult result;
    result.allowed = false;
    result.pairingPending = false;
    result.reason = reason;
    result.logData = Json{{"gateReason", syncPairingGateReasonName(reason)}, {"gatePairingPending", false}};
    return result;
}

// Adds the decision's log data after the caller's keys.
Json withDecision(Json data, const Json& decisionData) {
    // Assigns by key, so where both objects hold the same key the decision's value replaces the
    // caller's.
    for (auto it = decisionData.begin(); it != decisionData.end(); ++it) {
        data[it.key()] = it.value();
    }
    return data;
}

} // namespace

// The peer provider and the device id source may be unset, and both cases are handled later. The
// pin storage and the clock are used without a check and must be given.
SyncMutualPairingValidator::SyncMutualPairingValidator(std::shared_ptr<PinnedDeviceStorage> pins,
                                                       std::shared_ptr<PeerProvider> peers,
                                                       LocalDeviceIdSource localDeviceId, std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<CategorizedLogger> log)
    : m_pins(std::move(pins)), m_peers(std::move(peers)), m_localDeviceId(std::move(localDeviceId)),
      m_clock(std::move(clock)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// The order of the checks matters: each later step dereferences ids and pins that an earlier one
// has shown to be present.
SyncMutualPairingValidationResult
SyncMutualPairingValidator::evaluatePairingGate(const std::optional<QString>& declaredPinnedDeviceId,
                                                const std::optional<QString>& peerDeviceId,
                                                const QString& projectId) const {
    if (!peerDeviceId) {
        m_log->w(QStringLiteral("Pairing gate: peer device id is null"),
                 Json{{"projectId", projectId}, {"reason", "peer_device_id_null"}});
        return gateRefusal(SyncPairingGateReason::rejectNotPinnedPeer);
    }
    // An unset source is treated like a source that has no id, and both end in the refusal below.
    const std::optional<QString> localId = m_localDeviceId ? m_localDeviceId() : std::nullopt;
    if (!localId) {
        m_log->w(
            QStringLiteral("Pairing gate: missing local device id"),
            Json{{"projectId", projectId}, {"peerDeviceId", *peerDeviceId}, {"reason", "missing_local_device_id"}});
        return gateRefusal(SyncPairingGateReason::rejectMissingLocalDeviceId);
    }

    const std::optional<QString> localPin = strictPinForProject(*m_pins, projectId);
    // Read once and used for the pin's age, the resolved peer and the evaluator, so all three
    // judge the same moment.
    const DateTime now = m_clock->now();
    // Without a set time the pin doesn't count as recent. The age must be strictly below the grace
    // period, so an age equal to it is already too old.
    const std::optional<DateTime> localPinSetAt = m_pins->localPinSetAtForProject(projectId);
    // A set time ahead of this clock counts as recent too.
    const bool recentLocalPin = localPinSetAt && now.difference(*localPinSetAt) < kTransientNullPinGrace;

    if (!localPin) {
        // Covers a local pin that reads as missing although it was set a moment ago. Both
        // conditions are needed: the peer must declare this device as its pin, and the set time
        // must be recent. As localId holds a value here, a peer that declares no pin never
        // matches.
        if (declaredPinnedDeviceId == localId && recentLocalPin) {
            m_log->i(QStringLiteral("Pairing gate: transient null local pin soft-accept"),
                     Json{{"projectId", projectId},
                          {"peerDeviceId", *peerDeviceId},
                          {"localDeviceId", *localId},
                          {"remotePinnedId", optionalText(declaredPinnedDeviceId)},
                          {"reason", "local_pin_transient_null"}});
            SyncMutualPairingValidationResult result;
            result.allowed = true;
            result.pairingPending = false;
            result.reason = SyncPairingGateReason::readySoftGrace;
            result.logData =
                Json{{"gateReason", "readySoftGrace"}, {"gatePairingPending", false}, {"gateSyncNowAllowed", true}};
            return result;
        }
        m_log->d(QStringLiteral("Pairing gate: local pin missing, rejecting peer"),
                 Json{{"projectId", projectId},
                      {"peerDeviceId", *peerDeviceId},
                      {"localDeviceId", *localId},
                      {"remotePinnedId", optionalText(declaredPinnedDeviceId)},
                      {"reason", "local_pin_missing"}});
        return gateRefusal(SyncPairingGateReason::rejectNotPinnedPeer);
    }
    // The local pin alone settles this: a peer other than the pinned one is refused, whatever it
    // declares.
    if (*localPin != *peerDeviceId) {
        m_log->d(QStringLiteral("Pairing gate: pinned mismatch"), Json{{"projectId", projectId},
                                                                       {"peerDeviceId", *peerDeviceId},
                                                                       {"localPinnedId", *localPin},
                                                                       {"reason", "pinned_mismatch"}});
        return gateRefusal(SyncPairingGateReason::rejectNotPinnedPeer);
    }
    // Only a declared pin that names another device is refused here. If none was declared, the
    // evaluator decides from what the peer list knows about the peer's pin.
    if (declaredPinnedDeviceId && *declaredPinnedDeviceId != *localId) {
        m_log->d(QStringLiteral("Pairing gate: remote pinned mismatch"),
                 Json{{"projectId", projectId},
                      {"peerDeviceId", *peerDeviceId},
                      {"localDeviceId", *localId},
                      {"remotePinnedId", *declaredPinnedDeviceId},
                      {"reason", "remote_pinned_mismatch"}});
        return gateRefusal(SyncPairingGateReason::rejectRemotePinnedMismatch);
    }

    // The peer handed to the evaluator includes the pin declared in this request, so the decision
    // doesn't depend on the peer list having caught up with it.
    const Peer peer = resolvePeerForGate(*peerDeviceId, declaredPinnedDeviceId, projectId, now);
    const SyncPairingGateDecision decision = SyncPairingGateEvaluator::evaluateForProject(
        m_pins->lastPinnedAtForProject(projectId), localId, now, localPin, peer, projectId);
    const Json decisionData = SyncPairingGateDecisionLogData::toLogData(decision, peer);

    SyncMutualPairingValidationResult result;
    // Reason and log data come from the evaluator for both outcomes; the branches below differ
    // only in the flags and the log entry.
    result.reason = decision.reason;
    result.logData = decisionData;
    if (decision.syncNowAllowed) {
        m_log->d(QStringLiteral("Pairing gate: successful mutual pairing"),
                 withDecision(Json{{"projectId", projectId},
                                   {"peerDeviceId", *peerDeviceId},
                                   {"localPinnedId", *localPin},
                                   {"localDeviceId", *localId},
                                   {"reason", syncPairingGateReasonName(decision.reason)}},
                              decisionData));
        result.allowed = true;
        result.pairingPending = false;
        return result;
    }
    // The remote pin is logged from the resolved peer, not from the request, because it may come
    // from the peer list when the request declared none.
    m_log->d(QStringLiteral("Pairing gate: sync rejected"),
             withDecision(Json{{"projectId", projectId},
                               {"peerDeviceId", *peerDeviceId},
                               {"localPinnedId", *localPin},
                               {"localDeviceId", *localId},
                               {"remotePinnedId", optionalText(peer.remotePinnedForProject(projectId))},
                               {"reason", syncPairingGateReasonName(decision.reason)}},
                          decisionData));
    result.allowed = false;
    // The one path on which pairingPending can be true, as the earlier exits set it to false. The
    // caller can use it to tell a pairing still under way from a plain refusal.
    result.pairingPending = decision.pairingPending;
    return result;
}

// Builds the peer the evaluator sees from the listed entry, if there is one, and the declared pin,
// which takes precedence. It works on copies, so the provider's own list stays unchanged.
Peer SyncMutualPairingValidator::resolvePeerForGate(const QString& peerDeviceId,
                                                    const std::optional<QString>& declaredPin, const QString& projectId,
                                                    const DateTime& now) const {
    std::optional<Peer> listed;
    // Without a provider the peer counts as not listed, and the synthetic branch below is taken.
    // If an id appears twice, the first entry is used.
    if (m_peers) {
        for (const Peer& candidate : m_peers->currentPeers()) {
            if (candidate.id.value() == peerDeviceId) {
                listed = candidate;
                break;
            }
        }
    }
    Peer peer;
    // An unlisted peer is made up from the request alone: it knows just this project, and its pin
    // is the declared one or none.
    if (!listed) {
        peer = Peer::synthetic(DeviceId(peerDeviceId), now);
        peer.projectIds = QStringList{projectId};
        peer.remotePinnedDeviceId = declaredPin;
        if (declaredPin) {
            peer.remotePinnedDevicesByProject = ProjectPins{{projectId, *declaredPin}};
        }
    } else if (declaredPin) {
        // Starts from the pins already known, so those for other projects survive. With A pinned
        // to X and B pinned to Y, a request for B that declares Z gives A to X and B to Z.
        ProjectPins pins = listed->remotePinnedDevicesByProject.value_or(ProjectPins{});
        pins.insert(projectId, *declaredPin);
        PeerChanges changes;
        changes.remotePinnedDeviceId = *declaredPin;
        changes.remotePinnedDevicesByProject = pins;
        peer = listed->copyWith(changes);
    } else {
        peer = *listed;
    }
    // The peer is asking right now, so a listed status that isn't online-like is out of date. It
    // is replaced together with the last-seen time, to keep the two consistent; a peer already
    // online-like keeps its listed values.
    if (!isOnlineLike(peer.status)) {
        PeerChanges changes;
        changes.status = PeerStatus::online;
        changes.lastSeen = now;
        peer = peer.copyWith(changes);
    }
    return peer;
}

} // namespace tovrin
