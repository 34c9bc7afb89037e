/*
 * Turns peer-list updates into a decision about when the periodic sync tick may run. Each list
 * picks one active pinned peer and checks whether that peer pins this device back. A new mutual
 * pairing goes through a debounce, which resets the executor, seeds baselines and arms the timer;
 * the tick itself runs in the executor. The one-shot timers look their peer up again when they
 * fire, because the list may have changed since. The pairing flags, the armed peer id and the
 * timers form one shared state, so they have to be reset together.
 */
#include "features/changelog_sync/data/services/sync_auto_trigger_runtime_operations.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/stale_pin_detector.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_runtime_sync_executor.h"
#include "features/changelog_sync/data/services/sync_eligibility_checker.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <algorithm>
#include <exception>

namespace tovrin {

namespace {

Json autoRuntimeOptionalText(const std::optional<QString>& text) {
    return text ? Json(*text) : Json();
}

// Returns a pointer into the given list, or null. It is valid only while that list lives
// unchanged, which is why callers hold the current peers in a named local before searching them.
const Peer* autoRuntimeFindPeer(const QList<Peer>& peers, const QString& id) {
    const auto found =
        std::find_if(peers.cbegin(), peers.cend(), [&](const Peer& peer) { return peer.id.value() == id; });
    return found == peers.cend() ? nullptr : &*found;
}

// The peer announces this device as its pin, globally or for some project.
bool autoRuntimePinsLocal(const Peer& peer, const QString& localDeviceId) {
    // An unset optional compares unequal to a plain string, so a peer without a global pin falls
    // through to its per-project pins.
    if (peer.remotePinnedDeviceId == localDeviceId) {
        return true;
    }
    if (peer.remotePinnedDevicesByProject) {
        for (auto it = peer.remotePinnedDevicesByProject->cbegin(); it != peer.remotePinnedDevicesByProject->cend();
             ++it) {
            if (it.value() == localDeviceId) {
                return true;
            }
        }
    }
    return false;
}

// A call started without waiting whose failure is only worth a log line.
QCoro::Task<void> autoRuntimeLogged(QCoro::Task<void> task, QString what, std::shared_ptr<CategorizedLogger> log) {
    try {
        // The task, the label and the logger are by-value parameters and live in the coroutine
        // frame, so the caller may return while the call is still suspended.
        co_await std::move(task);
    } catch (...) {
        log->w(QStringLiteral("Auto-sync background call failed"), Json{{"call", what}},
               LogError(std::current_exception(), currentStackTrace()));
    }
}

// Timer and stream callbacks: nothing they throw leaves them.
template <typename Fn>
void autoRuntimeGuarded(const std::shared_ptr<CategorizedLogger>& log, const char* where, Fn&& fn) noexcept {
    // The function is noexcept, so an exception getting past this block would terminate the
    // process. Only what the callback throws synchronously lands here; a failure inside a task it
    // starts stays with that task.
    try {
        fn();
    } catch (...) {
        log->w(QStringLiteral("Auto-sync trigger callback failed"), Json{{"where", where}},
               LogError(std::current_exception(), currentStackTrace()));
    }
}

// Serves two purposes in the hydration: a project sync time equal to it counts as never synced,
// and as a peer baseline it asks for a full sync.
DateTime autoRuntimeEpoch() {
    return DateTime::fromMillisecondsSinceEpoch(0, true);
}

} // namespace

// The logger is chosen from the already moved-in dependencies, so m_deps has to stay declared
// before m_log. The checker and the stale-pin detector are built before the executor because it
// receives both.
SyncAutoTriggerRuntimeOperations::SyncAutoTriggerRuntimeOperations(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {
    m_checker = std::make_shared<SyncEligibilityChecker>(SyncEligibilityChecker::Dependencies{
        .store = m_deps.store,
        .isSyncing = [repository = m_deps.syncRepository]() { return repository->isSyncing(); },
        .peers = m_deps.peers,
        .discovery = m_deps.discovery,
        .clock = m_deps.clock,
        .log = m_log,
    });
    m_stalePins = std::make_shared<StalePinDetector>(m_deps.store, m_deps.clock, m_log);
    // The callbacks capture this object by raw pointer. That holds because the object owns the
    // executor, cannot be copied and destroys the executor in its destructor.
    m_executor = std::make_unique<SyncAutoTriggerRuntimeSyncExecutor>(SyncAutoTriggerRuntimeSyncExecutor::Dependencies{
        .clock = m_deps.clock,
        .discovery = m_deps.discovery,
        .checker = m_checker,
        .metrics = m_deps.metrics,
        .stopTrigger = [this]() { stop(); },
        .publishProgress = [this](const SyncProgress& progress) { m_progress.add(progress); },
        .stalePins = m_stalePins,
        .store = m_deps.store,
        .mutex = m_deps.mutex,
        .syncRepository = m_deps.syncRepository,
        .scheduler = m_deps.scheduler,
        .log = m_log,
    });
}

SyncAutoTriggerRuntimeOperations::~SyncAutoTriggerRuntimeOperations() {
    // Expires the token first, so a hydration suspended in a datasource or store call ends before
    // its next project.
    m_alive.reset();
    // Has to come before the executor is released, since it calls into it, and it cancels the
    // timers whose callbacks capture this object.
    stop();
    // The executor's runs may still publish while it winds down; it goes first.
    m_executor.reset();
}

void SyncAutoTriggerRuntimeOperations::setWatchedProjectIdProvider(
    SyncAutoTriggerService::WatchedProjectIdProvider provider) {
    m_checker->setWatchedProjectIdProvider(std::move(provider));
}

// An empty id is treated like a missing announcement. Otherwise a peer announcing an empty pin
// would compare equal to it and look mutually paired.
std::optional<QString> SyncAutoTriggerRuntimeOperations::localDeviceId() const {
    const auto local = m_deps.discovery->currentAnnouncement();
    if (!local || local->deviceId().isEmpty()) {
        return std::nullopt;
    }
    return local->deviceId();
}

void SyncAutoTriggerRuntimeOperations::start() {
    if (!m_deps.store->isAutoSyncEnabled()) {
        m_log->d(QStringLiteral("Auto-sync disabled, not starting timer"));
        return;
    }
    // Drops the state of an earlier start, so the evaluation below sees a fresh pin and no second
    // subscription or timer runs beside the old one.
    stop();
    m_log->i(QStringLiteral("Auto-sync armed \u2014 waiting for mutual pairing to start timer"),
             Json{{"intervalMinutes", static_cast<qint64>(m_tickInterval.count() / 60000)}});
    m_peerSubscription = m_deps.peers->peersStream().listen(
        [this](const QList<Peer>& peers) { autoRuntimeGuarded(m_log, "peer list", [&] { onPeersChanged(peers); }); });
    // Evaluates the peers already known, so a device that is online now need not wait for the next
    // list event.
    autoRuntimeGuarded(m_log, "start", [&] { onPeersChanged(m_deps.peers->currentPeers()); });
}

// Returns to the state before start. Forgetting the previous pin makes the next evaluation treat
// any active pin as new. Calling it twice is harmless to the state, and the second call logs
// nothing.
void SyncAutoTriggerRuntimeOperations::stop() {
    m_executor->stop();
    m_peerSubscription.cancel();
    m_debounce.cancel();
    m_debounceExists = false;
    cancelLossWatch();
    m_reconciliation.cancel();
    // Read before the cancel below, after which the timer would no longer show that it had been
    // running.
    const bool hadPeriodic = m_periodic.isActive();
    m_periodic.cancel();
    m_armedPeerId.reset();
    m_mutualSeen = false;
    m_previousPinnedId.reset();
    if (hadPeriodic) {
        m_log->d(QStringLiteral("Auto-sync timer stopped"));
    }
}

// The watchdog and the first-seen time belong together: a leftover time would keep a later loss
// from scheduling its own watchdog.
void SyncAutoTriggerRuntimeOperations::cancelLossWatch() {
    m_lossWatchdog.cancel();
    m_lossFirstSeen.reset();
}

// Lighter than stop: the subscription, the previous pin and the armed peer id stay. Since the id
// can outlive its timer here, restartForMutualPairing also checks that the timer is active.
void SyncAutoTriggerRuntimeOperations::rearmReset() {
    m_mutualSeen = false;
    m_debounce.cancel();
    m_debounceExists = false;
    m_reconciliation.cancel();
    cancelLossWatch();
    m_periodic.cancel();
}

// Runs for each peer list. After pin changes and offline peers are dealt with, two facts decide:
// whether the peer pins this device now, and whether that was already seen. Newly mutual starts
// the debounce, newly not mutual starts or continues the loss window, still mutual clears that
// window, and still not mutual does nothing.
void SyncAutoTriggerRuntimeOperations::onPeersChanged(const QList<Peer>& peers) {
    const std::optional<QString> localId = localDeviceId();
    const std::optional<QString> activeId = selectActivePinnedPeerId(peers, localId);

    // Also true for the first pin after a start and for a pin that was cleared. The reset has to
    // precede the checks below, or the flags of the old peer would be applied to the new one.
    if (activeId != m_previousPinnedId) {
        m_executor->disarmPairingGateRetries(QStringLiteral("pin_changed"));
        if (m_mutualSeen || m_debounceExists) {
            m_log->i(QStringLiteral("Pinned device changed \u2014 re-arming mutual-pair trigger"),
                     Json{{"previousPinnedId", autoRuntimeOptionalText(m_previousPinnedId)},
                          {"newPinnedId", autoRuntimeOptionalText(activeId)}});
        }
        rearmReset();
        m_armedPeerId.reset();
        m_previousPinnedId = activeId;
    }
    if (!activeId) {
        m_executor->disarmPairingGateRetries(QStringLiteral("pin_cleared"));
        return;
    }
    // Without an own id nobody can be judged to pin this device, so the pairing state and timers
    // are left as they are until a later list.
    if (!localId) {
        return;
    }
    const Peer* peer = autoRuntimeFindPeer(peers, *activeId);
    // A peer that is missing or offline gets no grace period, unlike one that is online but
    // stopped pinning this device.
    if (!peer || !isOnlineLike(peer->status)) {
        m_executor->disarmPairingGateRetries(QStringLiteral("peer_offline"));
        if (m_mutualSeen) {
            m_log->i(QStringLiteral("Pinned peer went offline \u2014 stopping timer, re-arming mutual-pair trigger"));
            rearmReset();
        } else if (!m_debounceExists && !m_periodic.isActive()) {
            m_log->d(QStringLiteral("Pinned peer offline while auto-sync trigger was already idle"),
                     Json{{"pinnedDeviceId", *activeId}, {"reason", "peer_offline_idle"}});
        }
        return;
    }
    const bool mutual = autoRuntimePinsLocal(*peer, *localId);
    if (mutual && !m_mutualSeen) {
        cancelLossWatch();
        handleMutualPairingDetected(*activeId, *peer);
    } else if (!mutual && m_mutualSeen) {
        handlePotentialPairingLoss(*activeId, *peer, *localId);
    } else if (mutual) {
        // The pin came back within the grace window. Lost at 0 s, back at 3 s and lost again at 10
        // s, the new window counts from 10 s, not from 0.
        cancelLossWatch();
    }
}

// Prefers the global pin when its peer is online, whether or not it pins back. Next come
// per-project pins, which must be both online and mutual.
std::optional<QString>
SyncAutoTriggerRuntimeOperations::selectActivePinnedPeerId(const QList<Peer>& peers,
                                                           const std::optional<QString>& localId) const {
    const std::optional<QString> global = m_deps.store->getPinnedDeviceId();
    if (global) {
        if (const Peer* peer = autoRuntimeFindPeer(peers, *global); peer && isOnlineLike(peer->status)) {
            return global;
        }
    }
    if (!localId) {
        return global;
    }
    PinnedDevicesByProject pins = m_deps.store->getAllPinnedDevicesByProject();
    // Orders by project id so the choice does not depend on the order the store returns. With
    // projects "a" and "b" pinned to two qualifying peers, the peer of "a" wins each time; an id
    // that flipped between lists would count as a pin change and re-arm everything.
    std::stable_sort(pins.begin(), pins.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [projectId, deviceId] : pins) {
        const Peer* peer = autoRuntimeFindPeer(peers, deviceId);
        if (!peer || !isOnlineLike(peer->status)) {
            continue;
        }
        if (autoRuntimePinsLocal(*peer, *localId)) {
            return deviceId;
        }
    }
    // Either the offline global pin, which sends onPeersChanged into its offline branch, or
    // nothing, which it treats as a cleared pin.
    return global;
}

void SyncAutoTriggerRuntimeOperations::handleMutualPairingDetected(const QString& pinnedId, const Peer& peer) {
    // Set before the debounce runs, so further lists arriving during the 2 s do not schedule it
    // again.
    m_mutualSeen = true;
    // A timer kept after a finalized loss goes on ticking if the same peer pairs again; for
    // another peer it must not survive.
    if (m_armedPeerId != pinnedId) {
        m_periodic.cancel();
        m_armedPeerId.reset();
    }
    m_log->i(
        QStringLiteral("Mutual pairing detected via peer stream \u2014 scheduling timer restart"),
        Json{{"pinnedDeviceId", pinnedId}, {"remotePinnedId", autoRuntimeOptionalText(peer.remotePinnedDeviceId)}});
    schedulePinReconciliation(pinnedId);
    m_debounceExists = true;
    // Captures the id rather than the peer, whose reference belongs to a list that may be gone
    // when the timer fires.
    m_debounce = m_deps.scheduler->singleShot(kMutualDebounce, [this, pinnedId]() {
        autoRuntimeGuarded(m_log, "mutual-pairing debounce", [&] {
            const QList<Peer> current = m_deps.peers->currentPeers();
            const Peer* found = autoRuntimeFindPeer(current, pinnedId);
            if (!found) {
                m_log->w(
                    QStringLiteral("Mutual-pairing debounce fired but peer no longer found \u2014 aborting restart"),
                    Json{{"pinnedDeviceId", pinnedId}});
                return;
            }
            restartForMutualPairing(pinnedId, *found);
        });
    });
}

// Runs once per confirmed pairing. The executor reset and the hydration happen even when the timer
// is kept, while the re-arming and the metadata push happen only when it is not. The hydration
// takes its own copy of the peer.
void SyncAutoTriggerRuntimeOperations::restartForMutualPairing(const QString& pinnedId, const Peer& peer) {
    m_executor->resetStateForMutualPairing(pinnedId);
    detach(hydratePerPeerBaselines(pinnedId, peer), QStringLiteral("auto-sync baseline hydration"));
    // The second test matters after rearmReset, which stops the timer but leaves the id: a peer
    // that went offline and returned matches by id yet still needs a new timer.
    if (m_armedPeerId != pinnedId || !m_periodic.isActive()) {
        m_armedPeerId = pinnedId;
        m_periodic.cancel();
        m_log->i(QStringLiteral("Mutual pairing confirmed \u2014 (re)arming periodic timer"));
        m_periodic = m_deps.scheduler->periodic(
            m_tickInterval, [this]() { detach(m_executor->onTick(), QStringLiteral("auto-sync tick")); });
        detach(autoRuntimeLogged(m_deps.discovery->notifyPeersOfMetadataUpdate(),
                                 QStringLiteral("notifyPeersOfMetadataUpdate"), m_log),
               QStringLiteral("auto-sync metadata push"));
        return;
    }
    m_log->d(QStringLiteral("Mutual pairing reaffirmed \u2014 keeping existing periodic timer"),
             Json{{"pinnedDeviceId", pinnedId}});
}

// Counts from the detection, not from the debounce: with 5000 ms against 2000 ms it fires about 3
// s after the restart, and it is scheduled even if the debounce finds the peer gone.
void SyncAutoTriggerRuntimeOperations::schedulePinReconciliation(const QString& pinnedId) {
    m_reconciliation = m_deps.scheduler->singleShot(kReconcileDelay, [this, pinnedId]() {
        autoRuntimeGuarded(m_log, "pin reconciliation", [&] { firePinReconciliation(pinnedId); });
    });
}

// Reads the own id, the peer and the pins afresh. It does nothing if the pairing was reset
// meanwhile, the peer is offline or the echo has arrived.
void SyncAutoTriggerRuntimeOperations::firePinReconciliation(const QString& pinnedId) {
    const std::optional<QString> localId = localDeviceId();
    if (!m_mutualSeen || !localId) {
        return;
    }
    const QList<Peer> current = m_deps.peers->currentPeers();
    const Peer* peer = autoRuntimeFindPeer(current, pinnedId);
    // Only the global pin counts as an echo here, so a peer that became mutual through a project
    // pin alone still gets the broadcast.
    if (!peer || !isOnlineLike(peer->status) || peer->remotePinnedDeviceId == *localId) {
        return;
    }
    m_log->i(QStringLiteral("Pin reconciliation: peer remotePinnedDeviceId still does not echo local after grace "
                            "\u2014 forcing pin_changed re-broadcast"),
             Json{{"pinnedDeviceId", pinnedId},
                  {"remotePinnedId", autoRuntimeOptionalText(peer->remotePinnedDeviceId)},
                  {"localDeviceId", *localId},
                  {"reconcileDelayMs", static_cast<qint64>(kReconcileDelay.count())}});
    QStringList projects;
    for (const auto& [projectId, deviceId] : m_deps.store->getAllPinnedDevicesByProject()) {
        if (deviceId == pinnedId) {
            projects.append(projectId);
        }
    }
    // No project is pinned to this peer, so the pairing rests on the global pin, which is sent
    // without a project.
    if (projects.isEmpty()) {
        detach(autoRuntimeLogged(m_deps.broadcaster->broadcastPinChanged(m_deps.store->getPinnedDeviceId(),
                                                                         std::nullopt, std::nullopt, true),
                                 QStringLiteral("broadcastPinChanged"), m_log),
               QStringLiteral("auto-sync pin reconciliation"));
        return;
    }
    // One message per project, each through its own slot of the broadcaster.
    for (const auto& projectId : projects) {
        detach(autoRuntimeLogged(m_deps.broadcaster->broadcastPinChanged(pinnedId, projectId, std::nullopt, true),
                                 QStringLiteral("broadcastPinChanged"), m_log),
               QStringLiteral("auto-sync pin reconciliation"));
    }
}

// Called for each list in which a mutual peer no longer pins this device. For a loss at 0 s, a
// list at 3 s is only logged and one at 5.05 s finalizes. If no further list comes, the watchdog
// does it at 5.1 s.
void SyncAutoTriggerRuntimeOperations::handlePotentialPairingLoss(const QString& pinnedId, const Peer& peer,
                                                                  const QString& localId) {
    const DateTime now = m_deps.clock->now();
    // Only the first sighting starts the clock and the watchdog. Restarting them on each list
    // would let frequent updates postpone the decision without end.
    if (!m_lossFirstSeen) {
        m_lossFirstSeen = now;
        m_lossWatchdog = m_deps.scheduler->singleShot(kLossWatchdog, [this]() {
            autoRuntimeGuarded(m_log, "pairing-loss watchdog", [&] { firePairingLossWatchdog(); });
        });
    }
    const qint64 elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.difference(*m_lossFirstSeen)).count();
    if (elapsedMs >= kLossGrace.count()) {
        finalizePairingLoss(elapsedMs, localId, pinnedId, peer.remotePinnedDeviceId, QStringLiteral("peer_event"));
        return;
    }
    m_log->d(QStringLiteral("Mutual pairing appears lost \u2014 within grace window, deferring action"),
             Json{{"pinnedDeviceId", pinnedId},
                  {"remotePinnedId", autoRuntimeOptionalText(peer.remotePinnedDeviceId)},
                  {"elapsedMs", elapsedMs},
                  {"graceMs", static_cast<qint64>(kLossGrace.count())}});
}

// Covers a loss after which no peer event arrives. It checks the current peers again instead of
// relying on what was true when it was scheduled.
void SyncAutoTriggerRuntimeOperations::firePairingLossWatchdog() {
    if (!m_lossFirstSeen) {
        return;
    }
    if (!m_mutualSeen) {
        m_lossFirstSeen.reset();
        return;
    }
    const std::optional<QString> pinnedId = m_deps.store->getPinnedDeviceId();
    const std::optional<QString> localId = localDeviceId();
    if (pinnedId && localId) {
        const QList<Peer> current = m_deps.peers->currentPeers();
        const Peer* peer = autoRuntimeFindPeer(current, *pinnedId);
        if (peer && isOnlineLike(peer->status) && peer->remotePinnedDeviceId != *localId) {
            const qint64 elapsedMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deps.clock->now().difference(*m_lossFirstSeen))
                    .count();
            finalizePairingLoss(elapsedMs, *localId, *pinnedId, peer->remotePinnedDeviceId, QStringLiteral("watchdog"));
            return;
        }
    }
    // The loss could not be confirmed. Forgetting the first sighting lets a later loss open a new
    // window with its own watchdog.
    m_lossFirstSeen.reset();
}

// Shared end of the peer-event and watchdog paths. The elapsed time comes in as a value because
// the first-seen time is cleared at once.
void SyncAutoTriggerRuntimeOperations::finalizePairingLoss(qint64 elapsedMs, const QString& localId,
                                                           const QString& pinnedId,
                                                           const std::optional<QString>& remotePinnedId,
                                                           const QString& source) {
    cancelLossWatch();
    m_executor->disarmPairingGateRetries(QStringLiteral("mutual_pairing_lost"));
    m_log->i(QStringLiteral("Mutual pairing lost while peer is online \u2014 keeping periodic heartbeat (gate is "
                            "authoritative at tick), re-arming detection"),
             Json{{"pinnedDeviceId", pinnedId},
                  {"remotePinnedId", autoRuntimeOptionalText(remotePinnedId)},
                  {"localDeviceId", localId},
                  {"graceWaitedMs", elapsedMs},
                  {"lossSource", source},
                  {"periodicTimerKept", m_periodic.isActive()}});
    // Like rearmReset, but the periodic timer and its peer id stay. When the same peer pins this
    // device again, it passes the debounce and restartForMutualPairing finds the timer still
    // valid.
    m_mutualSeen = false;
    m_debounce.cancel();
    m_debounceExists = false;
    m_reconciliation.cancel();
}

// Static and with by-value parameters, so it touches no object state and stays valid across its
// suspensions. The result is empty if neither id is usable or nothing is held from them.
QCoro::Task<std::optional<DateTime>>
SyncAutoTriggerRuntimeOperations::newestHeldTimelineTs(std::shared_ptr<ChangelogDatasource> datasource,
                                                       QString projectId, QString changelogDeviceId,
                                                       std::optional<QString> legacyId) {
    QStringList origins;
    if (!changelogDeviceId.isEmpty()) {
        origins.append(changelogDeviceId);
    }
    // The older id is skipped when empty or equal to the current one, which would only repeat the
    // same query.
    if (legacyId && !legacyId->isEmpty() && !origins.contains(*legacyId)) {
        origins.append(*legacyId);
    }
    std::optional<DateTime> newest;
    for (const auto& origin : origins) {
        auto reading = datasource->readMaxReceivedTimelineTsFromDevice(origin, projectId);
        const std::optional<DateTime> held = co_await std::move(reading);
        // Keeps the latest time over both ids: 10:00 under the current id and 12:00 under the
        // older one give 12:00.
        if (held && (!newest || held->isAfter(*newest))) {
            newest = held;
        }
    }
    co_return newest;
}

// Gives each project of the peer a starting point for its first sync with this device. It runs
// detached and can outlive the object, so after the first suspension it uses only parameters and
// locals.
QCoro::Task<void> SyncAutoTriggerRuntimeOperations::hydratePerPeerBaselines(QString peerId, Peer peer) {
    const std::weak_ptr<bool> alive = m_alive;
    // Registry singletons, held here so the hydration never outlives them.
    const auto store = m_deps.store;
    const auto datasource = m_deps.datasource;
    const auto log = m_log;
    // Taken once before any waiting, so projects that fall back to it share one moment, however
    // long the earlier reads and writes took.
    const DateTime now = m_deps.clock->now();
    const DateTime epoch = autoRuntimeEpoch();

    for (const auto& projectId : peer.projectIds) {
        if (alive.expired()) {
            co_return;
        }
        // An existing baseline is kept, so pairing again does not move the point from which the
        // peer is synced.
        if (store->getPeerLastSyncedAt(projectId, peerId)) {
            continue;
        }
        const std::optional<DateTime> projectSynced = store->getLastSyncedAt(projectId);
        // The epoch is a stored marker for no sync, not a usable time, so it must not hide the
        // cases below that look for a better baseline.
        const std::optional<DateTime> usableProjectSynced =
            projectSynced && !projectSynced->isAtSameMomentAs(epoch) ? projectSynced : std::nullopt;
        const QString changelogDeviceId = peer.changelogDeviceId.value_or(QString());
        DateTime baseline = usableProjectSynced.value_or(now);
        if (!changelogDeviceId.isEmpty()) {
            try {
                // Tasks are named before they are awaited: GCC 12 destroys a temporary inside co_await twice.
                auto current = datasource->readMaxReceivedLocalIndexFromDevice(changelogDeviceId, projectId);
                qint64 maxFromPeer = co_await std::move(current);
                // Records may be held under either id. With 0 for the current id and 42 for the
                // older one the maximum is 42, so the peer does not count as unknown and no full
                // sync is asked for.
                const QString legacyId = peer.changelogDeviceIdLegacy.value_or(QString());
                if (!legacyId.isEmpty() && legacyId != changelogDeviceId) {
                    auto legacy = datasource->readMaxReceivedLocalIndexFromDevice(legacyId, projectId);
                    const qint64 fromLegacy = co_await std::move(legacy);
                    maxFromPeer = std::max(maxFromPeer, fromLegacy);
                }
                // Tested before the project's own sync time on purpose. A project synced yesterday
                // with another device still has nothing from this peer, and yesterday's baseline
                // would leave out the peer's older changes.
                if (maxFromPeer == 0) {
                    baseline = epoch;
                    log->i(QStringLiteral("No local changelogs from peer device \u2014 seeding baseline at epoch 0 for "
                                          "full sync"),
                           Json{{"projectId", projectId},
                                {"peerId", peerId},
                                {"peerChangelogDeviceId", changelogDeviceId}});
                } else if (usableProjectSynced) {
                    baseline = *usableProjectSynced;
                } else if (auto reading = newestHeldTimelineTs(datasource, projectId, changelogDeviceId,
                                                               peer.changelogDeviceIdLegacy);
                           const auto newest = co_await std::move(reading)) {
                    // Reached when records from the peer are held but the project has no usable
                    // sync time. The newest held record marks how far this device already got.
                    baseline = *newest;
                    log->i(QStringLiteral("Seeding per-peer baseline from newest held entry (first direct sync, no "
                                          "project baseline)"),
                           Json{{"projectId", projectId},
                                {"peerId", peerId},
                                {"peerChangelogDeviceId", changelogDeviceId},
                                {"maxFromPeer", maxFromPeer},
                                {"baseline", baseline.toIso8601String()}});
                } else {
                    baseline = now;
                }
            } catch (...) {
                log->w(QStringLiteral("Failed to query peer changelog index \u2014 falling back to now"),
                       Json{{"projectId", projectId}, {"peerChangelogDeviceId", changelogDeviceId}},
                       LogError(std::current_exception(), currentStackTrace()));
                // A failed read says nothing about what is held, so it must not be taken for the
                // zero case and trigger a full sync.
                baseline = usableProjectSynced.value_or(now);
            }
        }
        // Handled per project, so one failed write does not keep the remaining projects from being
        // seeded. A project still without a baseline is tried again at the next confirmed pairing.
        try {
            auto storing = store->setPeerLastSyncedAt(projectId, peerId, baseline);
            co_await std::move(storing);
            log->i(QStringLiteral("Per-peer baseline hydrated at mutual pairing"),
                   Json{{"projectId", projectId}, {"peerId", peerId}, {"baseline", baseline.toIso8601String()}});
        } catch (...) {
            log->w(QStringLiteral("Failed to hydrate per-peer baseline at mutual pairing"),
                   Json{{"projectId", projectId}, {"peerId", peerId}},
                   LogError(std::current_exception(), currentStackTrace()));
        }
    }
}

} // namespace tovrin
