/*
 * Turns discovery state and stored pins into an idle sync state that says whether the watched
 * project has a mutually paired peer. The subscription manager calls back into evaluate, which
 * checks the current state and then emits what idleFor builds from the peer list. Until a project
 * id is set, evaluate emits nothing. The manager is given the same emit and currentState
 * callbacks, so both sides work on one published state.
 */
#include "features/changelog_sync/presentation/state/pairing_only_sync_peer_watcher.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

PairingOnlySyncPeerWatcher::PairingOnlySyncPeerWatcher(Inputs inputs) : m_in(std::move(inputs)) {
    SyncSubscriptionManager::Inputs in;
    in.autoTrigger = m_in.autoTrigger;
    in.discoveryStates = m_in.discoveryStates;
    in.discovery = m_in.discovery;
    in.pins = m_in.pins;
    in.requestHandler = m_in.requestHandler;
    in.scheduler = m_in.scheduler;
    in.wallClock = m_in.wallClock;
    in.log = m_in.log;
    in.publish = m_in.emit;
    in.currentState = m_in.currentState;
    // Read at call time, so a project set after construction is seen without new subscriptions.
    // The lambdas capture this, so the watcher must stay at its address for as long as the manager
    // can call them.
    in.watchedProject = [this] { return m_projectId; };
    in.onDiscoveryState = [this](const DiscoveryState& state) { evaluate(state, false); };
    in.recompute = [this] { refreshFromCurrentState(); };
    in.forceRecompute = [this] { evaluate(m_in.discoveryState(), true); };
    // No unsynced count is kept here, so there is nothing to re-read or reset.
    in.rereadUnsyncedCount = [](bool) {};
    in.resetRetainedIdleCaches = [] {};
    in.findPeer = [this](const QString& id) { return findPeerById(id); };
    m_subscriptions = std::make_unique<SyncSubscriptionManager>(std::move(in));
}

PairingOnlySyncPeerWatcher::~PairingOnlySyncPeerWatcher() = default;

// Stores the id and emits nothing; the new project shows up in the state with the next evaluation.
void PairingOnlySyncPeerWatcher::setProjectId(const QString& projectId) {
    m_projectId = projectId;
}

void PairingOnlySyncPeerWatcher::subscribeToPeers() {
    m_subscriptions->subscribeToPeers();
}

void PairingOnlySyncPeerWatcher::subscribeToIncomingData(SyncSubscriptionManager::OnCompleted onCompleted) {
    m_subscriptions->subscribeToIncomingData(std::move(onCompleted));
}

void PairingOnlySyncPeerWatcher::subscribeToAutoSync(
    SyncSubscriptionManager::OnCompleted onCompleted, std::function<void()> onDataActivity,
    std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
    std::function<void(const Peer&, const QString&)> recordAutoSyncContext) {
    m_subscriptions->subscribeToAutoSync(std::move(onCompleted), std::move(onDataActivity),
                                         std::move(onAutoSyncProgressActivity), std::move(recordAutoSyncContext));
}

void PairingOnlySyncPeerWatcher::subscribeToPinChanges() {
    m_subscriptions->subscribeToPinChanges();
}

void PairingOnlySyncPeerWatcher::refreshFromCurrentState() {
    evaluate(m_in.discoveryState(), false);
}

void PairingOnlySyncPeerWatcher::invalidateDbUnsyncedSubscription(bool) {}

// Forced, so the state of a finished or failed run gives way to idle, while a run in progress is
// still left alone.
void PairingOnlySyncPeerWatcher::flushPendingIdle() {
    evaluate(m_in.discoveryState(), true);
}

// Emits nothing itself; the time appears as lastSyncedAt in the next idle state built.
void PairingOnlySyncPeerWatcher::markSyncCompleted(const DateTime& at) {
    m_lastCompletedAt = at;
}

// An announcement with an empty device id counts as none, so the pairing gate gets no id rather
// than a blank one.
std::optional<QString> PairingOnlySyncPeerWatcher::getCurrentLocalDeviceId() const {
    const std::optional<LocalDeviceInfo> announcement = m_in.discovery->currentAnnouncement();
    if (!announcement || announcement->deviceId().isEmpty()) {
        return std::nullopt;
    }
    return announcement->deviceId();
}

std::optional<Peer> PairingOnlySyncPeerWatcher::findPeerById(const QString& peerId) const {
    // Held in a local so that the state outlives the loop over its peers; the match is returned as
    // a copy.
    const DiscoveryState state = m_in.discoveryState();
    for (const Peer& peer : state.peers()) {
        if (peer.id.value() == peerId) {
            return peer;
        }
    }
    return std::nullopt;
}

void PairingOnlySyncPeerWatcher::dispose() {
    m_subscriptions->dispose();
}

SyncIdle PairingOnlySyncPeerWatcher::idleFor(const DiscoveryState& state) const {
    SyncIdle idle;
    idle.lastSyncedAt = m_lastCompletedAt;
    if (!m_projectId) {
        return idle;
    }
    const QString& project = *m_projectId;
    const std::optional<QString> pinned = m_in.pins->getPinnedDeviceIdForProject(project);
    const std::optional<DateTime> pinnedAt = m_in.pins->lastPinnedAtForProject(project);
    const std::optional<QString> local = getCurrentLocalDeviceId();
    // Taken once before the loop, so every peer is judged against the same moment.
    const DateTime now = m_in.wallClock->now().toUtc();
    bool pending = false;
    for (const Peer& peer : state.peers()) {
        const SyncPairingGateDecision decision =
            SyncPairingGateEvaluator::evaluateForProject(pinnedAt, local, now, pinned, peer, project);
        if (decision.syncNowAllowed) {
            idle.hasMutualPairing = true;
            if (peer.lastChangeAt && *peer.lastChangeAt > 0) {
                idle.peerLastChangeAt = DateTime::fromMillisecondsSinceEpoch(*peer.lastChangeAt).toUtc();
            }
        }
        pending = pending || decision.pairingPending;
    }
    // Pending counts only when no peer passes the gate: one paired peer and one pending peer give
    // paired, not pending.
    idle.isPairingPending = !idle.hasMutualPairing && pending;
    return idle;
}

void PairingOnlySyncPeerWatcher::evaluate(const DiscoveryState& state, bool forced) {
    if (!m_projectId) {
        return;
    }
    const SyncState current = m_in.currentState();
    // Tested before the forced flag, so even a forced call cannot replace a running sync's state
    // with idle. The skipped evaluation is not queued; another call has to follow once the run has
    // ended.
    if (std::holds_alternative<SyncInProgress>(current)) {
        return;
    }
    // A finished run, a failure, a retry or a peer's session stay until their own end; the holder asks
    // for the idle state then.
    if (!forced && !std::holds_alternative<SyncIdle>(current)) {
        return;
    }
    m_in.emit(idleFor(state));
}

} // namespace tovrin
