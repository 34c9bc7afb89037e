/*
 * Works out, for each pinned device, whether an automatic sync may start and for which project,
 * and otherwise gives the reason to skip. checkAll tests the conditions common to all pins, takes
 * one reading of peers, local announcement and pins, then passes each pin to evaluatePinnedPeer.
 * That method goes from presence and local identity to the choice of project and the pairing gate,
 * and once the gate allows a sync, to cooldown and changelog delta. The first condition that fails
 * sets the reason, so the order of the checks is part of the result.
 */
#include "features/changelog_sync/data/services/sync_eligibility_checker.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <algorithm>

namespace tovrin {

namespace {

// Callers' keys first, then the decision's own.
Json eligibilityGateLogData(Json data, const SyncPairingGateDecision& decision, const Peer& peer) {
    // The gate's fields are written over the caller's, so a key present in both ends up with the
    // gate's value.
    const Json gate = SyncPairingGateDecisionLogData::toLogData(decision, peer);
    for (auto it = gate.begin(); it != gate.end(); ++it) {
        data[it.key()] = it.value();
    }
    return data;
}

// An empty list gives an empty array, so the log line still shows the field.
Json eligibilityProjectIdsJson(const QStringList& projectIds) {
    Json array = Json::array();
    for (const auto& projectId : projectIds) {
        array.push_back(projectId);
    }
    return array;
}

} // namespace

// m_log is initialized from m_deps, not from the moved-from parameter, so m_deps has to stay
// declared ahead of m_log in the class. Without a logger in the dependencies the shared sync
// logger is used.
SyncEligibilityChecker::SyncEligibilityChecker(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {}

// Counts peers of whatever status, pinned or not, so true does not mean that a sync is possible.
bool SyncEligibilityChecker::anyPeerVisible() const {
    return !m_deps.peers->currentPeers().isEmpty();
}

// Returns a single skip when a condition common to all pins fails, otherwise one result per
// project pin. The global pin is read only when there is no project pin at all.
QList<EligibilityResult> SyncEligibilityChecker::checkAll(const PeerNotFound& onPeerNotFound) {
    if (!m_deps.store->isAutoSyncEnabled()) {
        m_log->d(QStringLiteral("Auto-sync skipped: auto-sync disabled"), Json{{"reason", "auto_sync_disabled"}});
        return {EligibilityResult::skipped(EligibilityResult::kDisabled)};
    }
    // The callback is optional; without it the check goes on as if no sync were running.
    if (m_deps.isSyncing && m_deps.isSyncing()) {
        m_log->d(QStringLiteral("Auto-sync skipped: already syncing"), Json{{"reason", "already_syncing"}});
        return {EligibilityResult::skipped(EligibilityResult::kSyncing)};
    }
    // Read once and shared by all pins, so that every result of this tick is judged against the
    // same peer list and the same local announcement.
    const QList<Peer> peers = m_deps.peers->currentPeers();
    const std::optional<LocalDeviceInfo> local = m_deps.discovery->currentAnnouncement();
    const PinnedDevicesByProject pins = m_deps.store->getAllPinnedDevicesByProject();
    if (pins.isEmpty()) {
        const std::optional<QString> global = m_deps.store->getPinnedDeviceId();
        if (!global) {
            return {EligibilityResult::skipped(EligibilityResult::kNoPinned)};
        }
        // The global pin names no project, so nullopt leaves the choice to chooseSharedProject.
        return {evaluatePinnedPeer(*global, std::nullopt, peers, local, onPeerNotFound)};
    }
    QList<EligibilityResult> results;
    for (const auto& [projectId, deviceId] : pins) {
        results.append(evaluatePinnedPeer(deviceId, projectId, peers, local, onPeerNotFound));
    }
    return results;
}

// Checks one pin and returns at the first condition that fails. projectId is set for a project pin
// and nullopt for the global pin; only in the second case may another project be chosen.
EligibilityResult SyncEligibilityChecker::evaluatePinnedPeer(const QString& pinnedDeviceId,
                                                             const std::optional<QString>& projectId,
                                                             const QList<Peer>& peers,
                                                             const std::optional<LocalDeviceInfo>& local,
                                                             const PeerNotFound& onPeerNotFound) {
    const auto found =
        std::find_if(peers.cbegin(), peers.cend(), [&](const Peer& peer) { return peer.id.value() == pinnedDeviceId; });
    if (found == peers.cend()) {
        m_log->d(QStringLiteral("Auto-sync skipped: peer not found"),
                 Json{{"reason", "peer_not_found"}, {"pinnedDeviceId", pinnedDeviceId}});
        // Started only when the device is missing from the list altogether; a peer that is listed
        // but offline gets the kOffline skip further down and no callback.
        if (onPeerNotFound) {
            try {
                detach(onPeerNotFound(pinnedDeviceId), QStringLiteral("auto-sync peer not found"));
            } catch (...) {
                // A callback that fails before its task starts is not this check's concern.
            }
        }
        return EligibilityResult::skipped(EligibilityResult::kPeerNotFound);
    }
    const Peer& peer = *found;
    // The pinned peer must be exactly online, which is stricter than the isOnlineLike test applied
    // to the other peers below.
    if (peer.status != PeerStatus::online) {
        m_log->d(QStringLiteral("Pinned device offline, skipping tick"),
                 Json{{"pinnedDeviceId", pinnedDeviceId}, {"status", toString(peer.status)}});
        return EligibilityResult::skipped(EligibilityResult::kOffline);
    }
    // From here on local is present and its device id is not empty; the gate call and the
    // dereference of local in the delta check rely on this.
    if (!local || local->deviceId().isEmpty()) {
        m_log->d(QStringLiteral("Local discovery identity unavailable, skipping tick"),
                 Json{{"pinnedDeviceId", pinnedDeviceId}});
        return EligibilityResult::skipped(EligibilityResult::kMissingLocalDeviceId);
    }
    const QString localDeviceId = local->deviceId();
    const QStringList& localProjects = local->availableProjectIds();
    if (localProjects.isEmpty()) {
        m_log->d(QStringLiteral("Auto-sync skipped: no local projects"), Json{{"reason", "no_local_projects"},
                                                                              {"pinnedDeviceId", pinnedDeviceId},
                                                                              {"localDeviceId", localDeviceId}});
        return EligibilityResult::skipped(EligibilityResult::kNoProject);
    }
    // Past the next check, project is either the pinned project, known to be held locally, or
    // nullopt for the global pin. Whether the peer has a pinned project is not tested here: the
    // gate gets both the peer and the project.
    std::optional<QString> project = projectId;
    if (project && !localProjects.contains(*project)) {
        // The pin is for this project alone: another project shared with the same peer is not its to sync.
        m_log->d(
            QStringLiteral("Auto-sync skipped: pinned project not held locally"),
            Json{{"reason", "pinned_project_not_local"}, {"pinnedDeviceId", pinnedDeviceId}, {"projectId", *project}});
        return EligibilityResult::skipped(EligibilityResult::kNoProject);
    }
    // Reached without a project only for the global pin, so a project pin is never redirected to
    // another project.
    if (!project) {
        project = chooseSharedProject(peer, localProjects);
    }
    // Two cases end here without a project. A peer that lists no projects may still announce them,
    // so the skip is kPendingDiscovery; a peer whose list shares nothing with the local one gives
    // kNoProject.
    if (!project) {
        if (peer.projectIds.isEmpty()) {
            m_log->d(QStringLiteral("Pinned peer has no announced projects yet, waiting for discovery"),
                     Json{{"pinnedDeviceId", pinnedDeviceId}, {"localProjectCount", localProjects.size()}});
            return EligibilityResult::skipped(EligibilityResult::kPendingDiscovery);
        }
        m_log->d(QStringLiteral("Auto-sync skipped: shared project not found"),
                 Json{{"reason", "shared_project_not_found"},
                      {"pinnedDeviceId", pinnedDeviceId},
                      {"localProjectCount", localProjects.size()},
                      {"peerProjectIds", eligibilityProjectIdsJson(peer.projectIds)}});
        return EligibilityResult::skipped(EligibilityResult::kNoProject);
    }

    // True when some device other than the pinned one is online-like and reports this device as
    // its own pin. The gate takes it as an input beside the pinned peer's own state.
    const bool hasOtherConfirmedMutualPeer = std::any_of(peers.cbegin(), peers.cend(), [&](const Peer& other) {
        return other.id.value() != pinnedDeviceId && isOnlineLike(other.status) &&
               other.remotePinnedDeviceId == localDeviceId;
    });
    const DateTime now = m_deps.clock->now();
    // The pin time is looked up for the chosen project, so for the global pin this call has to
    // come after chooseSharedProject.
    const SyncPairingGateDecision decision =
        SyncPairingGateEvaluator::evaluateForProject(m_deps.store->lastPinnedAtForProject(*project), localDeviceId, now,
                                                     pinnedDeviceId, peer, *project, hasOtherConfirmedMutualPeer);

    // Being allowed by the gate is not enough: a recent sync or equal changelogs still skip the
    // tick. Cooldown is tested first, so its reason wins when both apply. isCooldownActive writes
    // its own log line, while the delta skip is logged here.
    if (decision.syncNowAllowed) {
        if (isCooldownActive(*project)) {
            return EligibilityResult::skipped(EligibilityResult::kCooldown);
        }
        if (hasNoChangelogDelta(*project, peer, *local)) {
            m_log->d(QStringLiteral("Auto-sync skipped: no changelog delta (peer already converged)"),
                     Json{{"reason", "no_delta"}, {"peerId", peer.id.value()}, {"projectId", *project}});
            return EligibilityResult::skipped(EligibilityResult::kNoDelta);
        }
        return EligibilityResult::eligible(peer, *project);
    }
    // Pairing is still in progress, so the tick is skipped with a pending reason instead of a
    // rejection. The gate's reason separates waiting for discovery from waiting for the pairing.
    if (decision.pairingPending) {
        m_log->d(QStringLiteral("Pinned device pairing is pending, skipping tick"),
                 eligibilityGateLogData(Json{{"pinnedDeviceId", pinnedDeviceId}, {"peerId", peer.id.value()}}, decision,
                                        peer));
        return EligibilityResult::skipped(decision.reason == SyncPairingGateReason::pendingDiscovery
                                              ? EligibilityResult::kPendingDiscovery
                                              : EligibilityResult::kPendingPairing);
    }
    Json data{{"pinnedDeviceId", pinnedDeviceId}};
    // Logged as null when the peer reports no pin, which keeps that case apart from a pin on some
    // other device.
    data["remotePinnedId"] = peer.remotePinnedDeviceId ? Json(*peer.remotePinnedDeviceId) : Json();
    data["localDeviceId"] = localDeviceId;
    m_log->d(QStringLiteral("Pinned device not mutually paired, skipping tick"),
             eligibilityGateLogData(std::move(data), decision, peer));
    // Translates the gate's rejection into a skip reason. A gate reason without its own case falls
    // to the default and is reported as kRejectNotPinnedPeer, so a new reason needs a case here if
    // callers are to tell it apart.
    switch (decision.reason) {
    case SyncPairingGateReason::rejectMissingLocalDeviceId:
        return EligibilityResult::skipped(EligibilityResult::kMissingLocalDeviceId);
    case SyncPairingGateReason::rejectRemotePinnedMismatch:
        return EligibilityResult::skipped(EligibilityResult::kRejectRemotePinnedMismatch);
    case SyncPairingGateReason::rejectOffline:
        return EligibilityResult::skipped(EligibilityResult::kOffline);
    // An empty project list again means pending discovery, as above. A project pin can reach this
    // case with such a peer, because the earlier test of the peer's list runs only when no project
    // was chosen.
    case SyncPairingGateReason::rejectMissingProject:
        return EligibilityResult::skipped(peer.projectIds.isEmpty() ? EligibilityResult::kPendingDiscovery
                                                                    : EligibilityResult::kNoProject);
    default:
        return EligibilityResult::skipped(EligibilityResult::kRejectNotPinnedPeer);
    }
}

// Prefers the watched project when both sides hold it, otherwise takes the first of the peer's
// projects that is also held locally. The peer's order decides: with peer projects P, Q, R and
// local projects R, Q the result is Q.
std::optional<QString> SyncEligibilityChecker::chooseSharedProject(const Peer& peer,
                                                                   const QStringList& localProjects) const {
    if (peer.projectIds.isEmpty()) {
        return std::nullopt;
    }
    if (m_watchedProject) {
        // Asked on each call, so a change of the watched project takes effect at the next check.
        const std::optional<QString> watched = m_watchedProject();
        if (watched && localProjects.contains(*watched) && peer.projectIds.contains(*watched)) {
            return watched;
        }
    }
    for (const auto& projectId : peer.projectIds) {
        if (localProjects.contains(projectId)) {
            return projectId;
        }
    }
    return std::nullopt;
}

// A project without a recorded sync has no cooldown. With the last sync 12 s ago the cooldown is
// active and 12 is logged; at exactly 30 s it is over.
bool SyncEligibilityChecker::isCooldownActive(const QString& projectId) const {
    const std::optional<DateTime> lastSynced = m_deps.store->getLastSyncedAt(projectId);
    if (!lastSynced) {
        return false;
    }
    const auto elapsed = m_deps.clock->now().difference(*lastSynced);
    if (elapsed >= kCooldown) {
        return false;
    }
    m_log->d(QStringLiteral("Last sync too recent, skipping tick"),
             Json{{"elapsedSeconds",
                   static_cast<qint64>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())}});
    return true;
}

// Picks this project's clock from each side and lets vclocksConverged compare them. When either
// side has no clock for the project the answer is false, so missing data leads to a sync and not
// to a skip.
bool SyncEligibilityChecker::hasNoChangelogDelta(const QString& projectId, const Peer& peer,
                                                 const LocalDeviceInfo& local) const {
    std::optional<OriginIndexes> localClock;
    if (local.localMaxIndexVclock()) {
        if (const auto found = local.localMaxIndexVclock()->constFind(projectId);
            found != local.localMaxIndexVclock()->cend()) {
            localClock = found.value();
        }
    }
    std::optional<OriginIndexes> peerClock;
    if (peer.localMaxIndexVclock) {
        if (const auto found = peer.localMaxIndexVclock->constFind(projectId);
            found != peer.localMaxIndexVclock->cend()) {
            peerClock = found.value();
        }
    }
    // The stored gap is looked up by project and peer, so what was acknowledged towards one peer
    // does not count for another.
    return vclocksConverged(localClock, peerClock, acknowledgedGap(projectId, peer.id.value()));
}

// Turns a record with nothing acknowledged into nullopt. vclocksConverged treats both alike, as 0
// for each origin.
std::optional<SyncEligibilityChecker::OriginIndexes>
SyncEligibilityChecker::acknowledgedGap(const QString& projectId, const QString& peerId) const {
    const std::optional<VclockGapRecord> gap = m_deps.store->getVclockGap(projectId, peerId);
    if (!gap || gap->acknowledged.isEmpty()) {
        return std::nullopt;
    }
    return gap->acknowledged;
}

// True when a sync would bring this device nothing it still expects and the peer nothing at all.
// Local A:5 B:3 against peer A:5 B:7 is converged with B acknowledged up to 7, but not with B
// acknowledged up to 6.
bool SyncEligibilityChecker::vclocksConverged(const std::optional<OriginIndexes>& local,
                                              const std::optional<OriginIndexes>& peer,
                                              const std::optional<OriginIndexes>& acknowledged) {
    // An absent or empty clock says nothing about what that side holds, so it never counts as
    // converged, not even when both are empty.
    if (!local || !peer || local->isEmpty() || peer->isEmpty()) {
        return false;
    }
    // The union of both sides' origins, since one known to a single side is a difference too.
    // Local A:5 against peer A:5 C:2 gives A and C, and C is compared as 0 against 2.
    QStringList origins = local->keys();
    for (auto it = peer->cbegin(); it != peer->cend(); ++it) {
        if (!local->contains(it.key())) {
            origins.append(it.key());
        }
    }
    for (const auto& origin : origins) {
        const qint64 mine = local->value(origin, 0);
        const qint64 theirs = peer->value(origin, 0);
        if (mine == theirs) {
            continue;
        }
        // This device holds entries the peer lacks. An acknowledgement covers only the other
        // direction, so it is not consulted.
        if (mine > theirs) {
            return false;
        }
        // The peer's surplus counts as converged only when this device acknowledged it as a gap.
        if ((acknowledged ? acknowledged->value(origin, 0) : 0) < theirs) {
            return false;
        }
    }
    return true;
}

} // namespace tovrin
