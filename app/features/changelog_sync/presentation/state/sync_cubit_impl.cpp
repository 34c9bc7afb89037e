/*
 * Turns user taps, run progress and watcher events into the one sync state the screen shows. A
 * user start passes the pairing gate, takes the peer's lock and runs until its progress stream
 * ends, fails, stalls or reaches the cap; completing m_runCompletion is what releases the lock.
 * Retries, queued taps and idle transitions come back later through timers. Callbacks and
 * coroutines hold a weak reference to m_alive and test it before touching members after a wait,
 * because the holder can be destroyed meanwhile.
 */
#include "features/changelog_sync/presentation/state/sync_cubit_impl.h"

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/log_error.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/changelog_sync/presentation/state/sync_peer_watcher_impl.h"
#include "features/changelog_sync/presentation/state/sync_progress_manager_impl.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <cmath>

namespace tovrin {

namespace {

const QString kSyncCubitTag = QStringLiteral("SyncCubit");

// An unset time becomes JSON null, so the log still carries the key and shows that no time was
// known. Set times are converted to UTC first.
Json syncCubitIsoOrNull(const std::optional<DateTime>& time) {
    return time ? Json(time->toUtc().toIso8601String()) : Json(nullptr);
}

// Paired and syncing peers count as online too, since both are further along than merely being
// seen. The result goes only into the start log and decides nothing.
bool syncCubitPeerOnline(const Peer& peer) {
    return peer.status == PeerStatus::online || peer.status == PeerStatus::paired || peer.status == PeerStatus::syncing;
}

// Keeps two cases apart in the log: null when the peer announced no counts at all, an empty object
// when it announced an empty set.
Json syncCubitCountsJson(const std::optional<ProjectCounts>& counts) {
    if (!counts) {
        return nullptr;
    }
    Json object = Json::object();
    for (auto it = counts->cbegin(); it != counts->cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

} // namespace

// Progress manager and watcher both report back through callbacks on this object, so neither
// publishes a state by itself. A missing logger is replaced by the sync logger, and m_log rather
// than m_deps.log is used from here on.
SyncCubitImpl::SyncCubitImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {
    m_progress = std::make_unique<SyncProgressManagerImpl>([this](SyncState state) { publish(std::move(state)); },
                                                           m_deps.watchdog, m_log);
    SyncPeerWatcherImpl::Inputs in;
    in.autoTrigger = m_deps.autoTrigger;
    in.changelogs = m_deps.changelogs;
    in.discoveryState = m_deps.discoveryState;
    in.discoveryStates = m_deps.discoveryStates;
    in.discovery = m_deps.discovery;
    in.pins = m_deps.pins;
    in.requestHandler = m_deps.requestHandler;
    in.scheduler = m_deps.scheduler;
    in.wallClock = m_deps.wallClock;
    in.log = m_log;
    // Watcher states take the route through emitFromWatcher and not straight to publish, because
    // some of them must also stop the watchdog.
    in.emit = [this](SyncState state) { emitFromWatcher(std::move(state)); };
    in.currentState = [this] { return state(); };
    m_watcher = std::make_unique<SyncPeerWatcherImpl>(std::move(in));
    const std::weak_ptr<bool> alive = m_alive;
    // The trigger service is shared and can outlive this holder, so the provider answers with no
    // project once the holder is gone instead of reading a destroyed watcher.
    m_deps.autoTrigger->setWatchedProjectIdProvider(
        [this, alive]() -> std::optional<QString> { return alive.expired() ? std::nullopt : m_watcher->projectId(); });
}

SyncCubitImpl::~SyncCubitImpl() {
    *m_alive = false;
    // Dropping the only strong reference expires the weak ones held by waiting coroutines and
    // timers. This has to precede the completion below: it wakes runBody and startSyncInternal,
    // which must find the holder gone and leave its members alone.
    m_alive.reset();
    m_runSubscription.cancel();
    if (m_runCompletion && !m_runCompletion->isCompleted()) {
        // The peer's lock is let go with the holder.
        m_runCompletion->complete(true);
    }
    // This also runs after close() has disposed the watcher, so dispose() has to accept a second
    // call.
    if (m_watcher) {
        m_watcher->dispose();
    }
}

// Goes through the injected clock, so all times compared or stored here are in UTC and come from
// one source.
DateTime SyncCubitImpl::now() const {
    return m_deps.wallClock->now().toUtc();
}

void SyncCubitImpl::publish(SyncState next) {
    safeEmit(std::move(next));
}

// A failed progress event carries the phase "failed", so the phase the run had reached must come
// from the last progress remembered by emitInProgress. There is none before a run's first progress
// or after a completion.
std::optional<SyncPhase> SyncCubitImpl::lastPhase() const {
    return m_lastProgress ? std::optional<SyncPhase>(m_lastProgress->phase) : std::nullopt;
}

// Doubles the base delay per attempt up to the ceiling, then spreads it by r. Attempt 1 shifts by
// 0 and attempt 3 by 2, giving four times kRetryBase; r = 0 scales that by 0.8, r = 0.5 leaves it
// as it is and r = 1 scales it by 1.2. The spread comes after the ceiling, so a delay may exceed
// the ceiling by a fifth.
std::chrono::milliseconds SyncCubitImpl::retryDelayFor(int attempt, double r) {
    // The clamp keeps the shift between 0 and 20: an attempt of 0 or less counts as the first, and
    // a very high one cannot shift the value out of its 64 bits.
    const int exponent = std::clamp(attempt - 1, 0, 20);
    const qint64 base = std::min<qint64>(kRetryBase.count() << exponent, kRetryCeiling.count());
    return std::chrono::milliseconds(std::llround(static_cast<double>(base) * (0.8 + 0.4 * r)));
}

// ----- watching -----

void SyncCubitImpl::watchChanges(const QString& projectId) {
    // The project is set before the subscriptions below are made, since they and
    // handleSyncCompleted work on the watcher's project.
    m_watcher->setProjectId(projectId);
    const std::optional<DateTime> uiBaseline = m_deps.pins->getLastUiSyncedAt(projectId);
    const std::optional<DateTime> projectFloor = m_deps.pins->getLastSyncedAt(projectId);
    // The screen's own baseline wins; the project floor stands in only while no baseline has been
    // stored.
    const std::optional<DateTime> stored = uiBaseline ? uiBaseline : projectFloor;
    // Completion times are written in the background, so memory can be ahead of storage. For the
    // same project a newer time in memory is kept: with 10:05 in memory and 10:00 stored, 10:05
    // stays. A change of project, or nothing stored, takes the stored value, even if that is none.
    if (m_lastWatchedProject != projectId || !stored || !m_lastSyncedAt || stored->isAfter(*m_lastSyncedAt)) {
        m_lastSyncedAt = stored;
    }
    m_lastWatchedProject = projectId;
    // Once the migration has stored a baseline, this condition no longer holds and later watches
    // skip it.
    if (!uiBaseline && projectFloor) {
        runFloorMigration(projectId);
    }
    m_log->i(QStringLiteral("Sync watermarks on watch start"), Json{{"projectId", projectId},
                                                                    {"projectFloor", syncCubitIsoOrNull(projectFloor)},
                                                                    {"uiBaseline", syncCubitIsoOrNull(uiBaseline)}});
    m_watcher->subscribeToPeers();
    // One handler serves both incoming sessions and automatic syncs. It receives the id of the
    // peer whose session ended, which may not be the peer of the user's run.
    const auto onCompleted = [this](SyncCompletedEvent event, std::optional<QString> peerId) {
        if (isOtherPeersSessionDuringRun(peerId)) {
            // Another peer's session says nothing about this run: its stall watchdog, retries and outcome
            // stay, so a run whose peer hangs still ends as a failure the user sees.
            m_log->i(QStringLiteral("Another peer's session completed during a sync run \u2014 the run's status stays"),
                     Json{{"peerId", jsonOrNull(peerId)}, {"runPeerId", m_lastContext.peer->id.value()}});
            return;
        }
        handleSyncCompleted(SyncCompleted{event.itemsApplied, event.duration, false}, peerId);
    };
    m_watcher->subscribeToIncomingData(onCompleted);
    m_watcher->subscribeToAutoSync(
        onCompleted, [this] { onDataActivityDuringSync(); },
        [this](const SyncProgress& progress) { onAutoSyncProgressActivity(progress); },
        [this](const Peer& peer, const QString& project) { recordAutoSyncContext(peer, project); });
    m_watcher->subscribeToPinChanges();
    // Comes last, so the project and the subscriptions are in place when the watcher first judges
    // the current peers.
    m_watcher->refreshFromCurrentState();
}

// Moves the old floor's time into the screen's baseline and then sets the floor to the epoch. The
// writes run detached, so watchChanges doesn't wait for them and a failure is only logged.
void SyncCubitImpl::runFloorMigration(const QString& projectId) {
    const std::optional<DateTime> floor = m_deps.pins->getLastSyncedAt(projectId);
    if (!floor) {
        return;
    }
    m_log->i(QStringLiteral("Plan v13 D1 migration: rewriting inflated project floor"),
             Json{{"projectId", projectId}, {"legacyFloor", floor->toUtc().toIso8601String()}});
    // The floor is lowered only once the screen's baseline holds its time, so a failed write loses nothing.
    detach(
        [](std::shared_ptr<PinnedDeviceStorage> pins, std::shared_ptr<CategorizedLogger> log, QString project,
           DateTime legacy) -> QCoro::Task<void> {
            // The coroutine gets what it needs as parameters, which are copied into its frame.
            // Captures would belong to the temporary closure, which is gone once the first
            // suspension returns control. The other detached lambdas here follow the same rule.
            std::exception_ptr failure;
            try {
                co_await pins->setLastUiSyncedAt(project, legacy);
                auto lowering = pins->setLastSyncedAt(project, DateTime::fromMillisecondsSinceEpoch(0, true));
                co_await std::move(lowering);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log->e(QStringLiteral("Project floor migration could not be saved"),
                       Json{{"projectId", project}, {"error", describeException(failure)}});
            }
        }(m_deps.pins, m_log, projectId, *floor),
        QStringLiteral("sync floor migration"));
}

// ----- user starts -----

QCoro::Task<void> SyncCubitImpl::startSync(Peer peer, QString projectId) {
    // Wraps startSyncInternal for callers that only need the attempt to end: a start failure
    // becomes a shown state instead of an exception. A refusal by the gate isn't an exception; the
    // gate has already published it.
    const std::weak_ptr<bool> alive = m_alive;
    const QString peerId = peer.id.value();
    std::exception_ptr failure;
    try {
        auto starting = startSyncInternal(std::move(peer), projectId);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The test for the holder must come before the first use of a member, as the await above may
    // have outlasted it.
    if (!failure || alive.expired()) {
        co_return;
    }
    // A run that could not be started is shown at once, never left to the stall watchdog.
    const QString reason = m_lastGateReason.value_or(QStringLiteral("startSyncException"));
    m_log->e(QStringLiteral("Sync start failed"),
             Json{{"projectId", projectId}, {"peerId", peerId}, {"reason", reason}}, LogError(failure));
    // The failed start may have armed the stall watchdog; it is stopped first so that it can't
    // fire after the failure is shown.
    m_deps.watchdog->cancelWatchdogs();
    emitGateBlockedFailure(QStringLiteral("Failed to start sync: ") + describeException(failure), reason,
                           SyncFailureReason::unknown);
}

// Returns true when the request was taken up, which includes being queued or joining a running
// sync, and false only when the pairing gate refused it. Throws when this start's own run could
// not be started. Returning true therefore doesn't mean that the sync succeeded.
QCoro::Task<bool> SyncCubitImpl::startSyncInternal(Peer peer, QString projectId) {
    const std::weak_ptr<bool> alive = m_alive;
    const QString peerId = peer.id.value();
    if (std::holds_alternative<SyncInProgress>(state())) {
        // There is one slot, so a later tap replaces an earlier one: tapping for peer A and then
        // for peer B during a run leaves only B queued.
        m_queued = std::pair(peer, projectId);
        m_log->i(QStringLiteral("Sync already in progress \u2014 queued a follow-up sync for after it completes "
                                "(captures changes made mid-sync)"),
                 Json{{"peerId", peerId}, {"projectId", projectId}});
        co_return true;
    }
    if (m_deps.mutex->isInFlight(peerId)) {
        m_log->i(QStringLiteral("[SYNC_MUTEX] Sync Now tap coalesced into in-flight sync"),
                 Json{{"peerId", peerId}, {"projectId", projectId}});
        // Only these local copies are used after the wait, so this branch needs no test for the
        // holder.
        const std::shared_ptr<PerPeerSyncMutex> mutex = m_deps.mutex;
        const std::shared_ptr<CategorizedLogger> log = m_log;
        std::exception_ptr joinedError;
        try {
            // The action does nothing, so this call can wait for the running sync but can't start
            // a second one.
            PerPeerSyncMutex::Action nothing = []() -> QCoro::Task<void> { co_return; };
            auto joining = mutex->runExclusive(peerId, std::move(nothing));
            co_await std::move(joining);
        } catch (...) {
            joinedError = std::current_exception();
        }
        if (joinedError) {
            log->d(QStringLiteral("[SYNC_MUTEX] joined run finished with error (ignored by joiner): ") +
                   describeException(joinedError));
        }
        co_return true;
    }
    // Recorded before the gate is asked, so retryLastSync knows the peer and the project even
    // after a refusal.
    m_lastContext = Context{peer, projectId};
    // A start made while a retry is showing continues that series. Resetting here as well would
    // put the count back before each automatic attempt, and the retry limit would never be
    // reached.
    if (!std::holds_alternative<SyncRetrying>(state())) {
        m_deps.watchdog->resetRetryState();
    }
    // scheduleManualRetry schedules nothing for a sync without this mark.
    m_deps.watchdog->markManualSync();
    const std::optional<QString> localPaired = m_deps.pins->getPinnedDeviceIdForProject(projectId);
    const std::optional<DateTime> lastPinnedAt = m_deps.pins->lastPinnedAt();
    Json projectIds = Json::array();
    for (const QString& id : peer.projectIds) {
        projectIds.push_back(id);
    }
    m_log->d(QStringLiteral("[SYNC_NOW_DEBUG] startSync invoked"),
             Json{{"peerId", peerId},
                  {"peerName", peer.peerName},
                  {"peerOnline", syncCubitPeerOnline(peer)},
                  {"peerRemotePinnedDeviceId", jsonOrNull(peer.remotePinnedDeviceId)},
                  {"peerProjectIds", std::move(projectIds)},
                  {"peerChangelogCounts", syncCubitCountsJson(peer.changelogCounts)},
                  {"localPairedId", jsonOrNull(localPaired)},
                  {"projectId", projectId},
                  {"lastPinnedAt", syncCubitIsoOrNull(lastPinnedAt)}});
    // Cleared so that a later start failure isn't reported with the reason of an earlier refusal.
    m_lastGateReason.reset();
    // The gate publishes and logs its own refusal, so nothing more is shown here. No lock has been
    // taken yet.
    if (!checkPreflightPinGate(peer, projectId)) {
        co_return false;
    }
    AppLogger::userAction()->i(
        QStringLiteral("Sync started"),
        Json{{"action", "sync"}, {"entity", "project"}, {"entityId", projectId}, {"details", Json{{"peerId", peerId}}}},
        kSyncCubitTag);
    m_log->i(QStringLiteral("Sync started"), Json{{"peerId", peerId}, {"projectId", projectId}});
    // Copied to the coroutine frame because the waits below can outlast the holder, while the code
    // following them still logs and uses the lock.
    const std::shared_ptr<DiscoveryRepository> discovery = m_deps.discovery;
    const std::shared_ptr<PerPeerSyncMutex> mutex = m_deps.mutex;
    const std::shared_ptr<CategorizedLogger> log = m_log;
    std::exception_ptr failure;
    try {
        auto listening = discovery->ensureServerListening(QStringLiteral("manual-sync"));
        co_await std::move(listening);
    } catch (...) {
        // The run itself tells whether the peer can be reached; this device's server matters for the peer's
        // own runs.
        failure = std::current_exception();
    }
    if (failure) {
        log->w(QStringLiteral("Server listen check failed before a manual sync"),
               Json{{"peerId", peerId}, {"error", describeException(failure)}});
        // Cleared because the same variable next holds the outcome of the run; a leftover error
        // would be reported as a failed sync.
        failure = nullptr;
    }
    if (alive.expired()) {
        co_return true;
    }
    // Only this start's own run failing is this start's failure; a run it merely waited for is not.
    const auto bodyRan = std::make_shared<bool>(false);
    try {
        // The closure is a plain function returning a task, not a coroutine, so its captures need
        // not outlive the call. The peer and project go to runBody by value and live in that
        // coroutine's frame.
        PerPeerSyncMutex::Action body = [this, alive, peer, projectId, bodyRan]() -> QCoro::Task<void> {
            if (alive.expired()) {
                // The lock may be granted after the holder is gone. A task that ends at once then
                // gives the lock back without starting a run, and bodyRan stays false.
                return []() -> QCoro::Task<void> { co_return; }();
            }
            *bodyRan = true;
            return runBody(peer, projectId);
        };
        auto exclusive = mutex->runExclusive(peerId, std::move(body), QStringLiteral("manual-sync"));
        co_await std::move(exclusive);
    } catch (...) {
        failure = std::current_exception();
    }
    // The error came from outside this start's own run, so it is logged and the attempt still
    // counts as taken up.
    if (failure && !*bodyRan) {
        log->w(QStringLiteral("Manual sync ended with an error"),
               Json{{"peerId", peerId}, {"error", describeException(failure)}});
    }
    if (alive.expired()) {
        co_return true;
    }
    // Runs after runExclusive has returned. Started earlier, with the peer's lock still held, a
    // follow-up for the same peer would merely join the ending run and miss the changes it was
    // queued for.
    startQueuedFollowUp();
    if (failure && *bodyRan) {
        std::rethrow_exception(failure);
    }
    co_return true;
}

// Asks the pairing evaluator whether this project may sync with this peer. A refusal is published
// each time; the cooldown only lowers the log level of repeats, so a user who keeps tapping still
// gets an answer.
bool SyncCubitImpl::checkPreflightPinGate(const Peer& peer, const QString& projectId) {
    const std::optional<DateTime> pinnedAt = m_deps.pins->lastPinnedAtForProject(projectId);
    const std::optional<QString> localDeviceId = m_watcher->getCurrentLocalDeviceId();
    const std::optional<QString> pinnedPeerId = m_deps.pins->getPinnedDeviceIdForProject(projectId);
    const DateTime at = now();
    const SyncPairingGateDecision decision =
        SyncPairingGateEvaluator::evaluateForProject(pinnedAt, localDeviceId, at, pinnedPeerId, peer, projectId);
    if (decision.syncNowAllowed) {
        m_lastGateReason.reset();
        return true;
    }
    const QString peerId = peer.id.value();
    const auto previous = m_gateRejections.constFind(peerId);
    // Worked out before the insert below, which overwrites the time the iterator points to. Since
    // each refusal stores its own time, the window runs from the latest one: with a cooldown of
    // 5000 ms, refusals at 0, 4 and 8 seconds make both the second and the third repeats.
    const bool repeated = previous != m_gateRejections.constEnd() && at.difference(*previous) < kGateRejectionCooldown;
    m_gateRejections.insert(peerId, at);
    const SyncGateFeedback feedback = syncGateFeedbackFor(decision.reason);
    emitGateBlockedFailure(feedback.message, syncPairingGateReasonName(decision.reason), feedback.reason);
    Json data = Json{{"peerId", peerId},
                     {"peerRemotePinnedDeviceId", jsonOrNull(peer.remotePinnedForProject(projectId))},
                     {"localDeviceId", jsonOrNull(localDeviceId)},
                     {"debounceSuppressed", repeated}};
    data.update(SyncPairingGateDecisionLogData::toLogData(decision, peer));
    // A pairing that is still settling is expected to be refused for a while and is logged at
    // debug even the first time; only a fresh refusal for another reason is a warning.
    if (decision.pairingPending) {
        m_log->d(QStringLiteral("[SYNC_NOW_DEBUG] Pre-flight pin gate: pending transient pairing state"), data);
    } else if (repeated) {
        m_log->d(QStringLiteral("[SYNC_NOW_DEBUG] Pre-flight pin gate: repeated rejection (within 5000 ms cooldown)"),
                 data);
    } else {
        m_log->w(QStringLiteral("[SYNC_NOW_DEBUG] Pre-flight pin gate: peer not paired with us"), data);
    }
    return false;
}

void SyncCubitImpl::emitGateBlockedFailure(const QString& message, const QString& reasonName,
                                           SyncFailureReason reason) {
    m_lastGateReason = reasonName;
    // The growing number goes into the state, so two refusals in a row with the same reason and
    // text still differ from each other.
    ++m_gateFailures;
    publish(SyncFailure{reason, message, SyncPhase::connecting, m_gateFailures});
}

// ----- one run -----

QCoro::Task<void> SyncCubitImpl::runBody(Peer peer, QString projectId) {
    // Runs inside the peer's lock and holds it until m_runCompletion is completed, by the run's
    // outcome, the watchdog, the cap, close() or the destructor. The run's success or failure is
    // told through the published state, not through this task.
    const std::weak_ptr<bool> alive = m_alive;
    const DateTime startedAt = now();
    Completer<bool> completion;
    // The member and the local copy refer to the same completion: other methods complete it
    // through the member, while this coroutine waits on its own copy even if the member is reset
    // or the holder destroyed.
    m_runCompletion = completion;
    SyncProgress first;
    first.phase = SyncPhase::connecting;
    first.startedAt = startedAt;
    // The connecting state is shown and the watchdog armed before the use case is called, so a run
    // that never reports anything is still noticed as stalled.
    emitInProgress(first);
    resetWatchdog();
    StartSyncParams params;
    params.peer = peer;
    params.projectId = projectId;
    try {
        subscribeSyncStream(m_deps.startSync->call(params), startedAt);
    } catch (...) {
        // Nothing runs: no stall watchdog, no run to wait for; the caller reports the error.
        m_deps.watchdog->cancelWatchdogs();
        m_runCompletion.reset();
        m_lastProgress.reset();
        throw;
    }
    // A run that never ends lets go of the peer's lock after the cap; its late progress is still shown.
    const std::shared_ptr<CategorizedLogger> log = m_log;
    const QString peerId = peer.id.value();
    // The timer holds the completion, the logger and the peer id but not the holder, so it can
    // fire after the holder is gone. It leaves the stream subscription alone, which is why late
    // progress still arrives.
    Timer cap = m_deps.scheduler->singleShot(std::chrono::milliseconds(kRunCap), [completion, log, peerId]() mutable {
        if (!completion.isCompleted()) {
            log->w(QStringLiteral("[SYNC_MUTEX] manual sync terminal timed out \u2014 force-completing to unblock "
                                  "mutex"),
                   Json{{"peerId", peerId}});
            completion.complete(false);
        }
    });
    co_await completion.future();
    cap.cancel();
    if (alive.expired()) {
        co_return;
    }
}

// For progress of the user's own run. Watcher progress bypasses this method, so m_lastProgress is
// not overwritten by a sync that started without the user.
void SyncCubitImpl::emitInProgress(const SyncProgress& progress) {
    m_lastProgress = progress;
    m_progress->emitInProgress(progress);
}

// Called when a run starts and again on activity, so a stall is measured from the last sign of
// life and not from the start.
void SyncCubitImpl::resetWatchdog() {
    m_deps.watchdog->scheduleSyncWatchdog([this] { onWatchdogFire(); });
}

void SyncCubitImpl::subscribeSyncStream(const Stream<SyncProgress>& progress, const DateTime& startedAt) {
    // The previous run's stream may still be open after the cap released its lock; its late events
    // must not be taken for this run's.
    m_runSubscription.cancel();
    m_runSubscription =
        progress.listen([this, startedAt](const SyncProgress& p) { onRunProgress(p, startedAt); },
                        [this](std::exception_ptr error) { onRunError(error); }, [this] { onRunDone(); });
}

// Several endings can meet, such as a final event after the cap or the end of the stream after a
// final event. The test makes the second one do nothing.
void SyncCubitImpl::completeRun() {
    if (m_runCompletion && !m_runCompletion->isCompleted()) {
        m_runCompletion->complete(true);
    }
}

// A failed or completed event ends the run and releases the lock; other phases only keep it going.
// In both endings the resulting state is published before completeRun, so code waiting for the
// lock finds the outcome already in place.
void SyncCubitImpl::onRunProgress(const SyncProgress& progress, const DateTime& startedAt) {
    switch (progress.phase) {
    case SyncPhase::failed: {
        m_deps.watchdog->cancelWatchdogs();
        const std::optional<SyncFailureReason> reason = syncFailureReasonFor(progress.failureCode);
        const std::optional<SyncPhase> phase = lastPhase();
        // A failure code without a mapped reason is shown as a plain failure and is never retried
        // automatically.
        if (!reason) {
            publish(SyncFailed{progress.error.value_or(QStringLiteral("Sync failed")), progress});
        } else {
            // With a retry scheduled, the retrying state is already published and this method
            // counts no failure in the metrics. The lock must still be released here, or the retry
            // would find it held and only join the old run.
            if (scheduleManualRetry(progress.error, phase, *reason)) {
                completeRun();
                return;
            }
            publish(SyncFailure{*reason, progress.error, phase, std::nullopt});
        }
        m_deps.metrics->incr(
            QStringLiteral("sync.failures"), 1,
            {{QStringLiteral("reason"),
              progress.failureCode ? syncFailureCodeName(*progress.failureCode) : QStringLiteral("unknown")}});
        completeRun();
        return;
    }
    case SyncPhase::completed: {
        // The count announced at the start serves as baseline only when the final progress brings
        // no peer count of its own.
        if (!progress.peerChangelogCount) {
            persistSyncBaseline();
        }
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(now().difference(startedAt));
        m_deps.metrics->recordDuration(QStringLiteral("sync.duration_ms"), duration.count());
        m_deps.metrics->incr(QStringLiteral("sync.successes"));
        const std::optional<QString> peerId =
            m_lastContext.peer ? std::optional<QString>(m_lastContext.peer->id.value()) : std::nullopt;
        // The run's completion is still open during this call, so a queued tap stays queued there
        // and is started by startSyncInternal once the lock is free.
        handleSyncCompleted(SyncCompleted{progress.applied, duration, progress.filesPending}, peerId);
        completeRun();
        return;
    }
    default:
        emitInProgress(progress);
        if (m_lastContext.peer) {
            // Marks the lock as still in use, so the long-running holder of it shows activity.
            m_deps.mutex->touch(m_lastContext.peer->id.value());
        }
        // The stall watchdog is off while files are transferred; the next progress in another
        // phase arms it again through onDataActivityDuringSync.
        if (progress.phase == SyncPhase::fileTransferring) {
            m_deps.watchdog->cancelWatchdogs();
        } else {
            onDataActivityDuringSync();
        }
        return;
    }
}

// An error of the stream itself is shown at once and not retried, unlike a failed phase with a
// network reason or a stream that merely ends.
void SyncCubitImpl::onRunError(const std::exception_ptr& error) {
    m_deps.watchdog->cancelWatchdogs();
    const QString text = describeException(error);
    m_log->e(QStringLiteral("Sync stream error"), Json{{"error", text}});
    m_deps.metrics->incr(QStringLiteral("sync.failures"), 1,
                         {{QStringLiteral("reason"), QStringLiteral("stream_error")}});
    publish(SyncFailure{SyncFailureReason::unknown, text, lastPhase(), std::nullopt});
    completeRun();
}

void SyncCubitImpl::onRunDone() {
    // The stream also ends after a normal outcome, and by then the run is completed. Only an end
    // without a final event goes on from here.
    if (!m_runCompletion || m_runCompletion->isCompleted()) {
        return;
    }
    const SyncState& current = state();
    // A run still shown as active has lost its connection, which may be retried. In another state,
    // the shown outcome stays and only the lock is released.
    if (std::holds_alternative<SyncInProgress>(current) || std::holds_alternative<SyncReceiving>(current)) {
        m_deps.watchdog->cancelWatchdogs();
        m_deps.metrics->incr(QStringLiteral("sync.failures"), 1,
                             {{QStringLiteral("reason"), QStringLiteral("connection_dropped")}});
        const QString message = QStringLiteral("Connection closed before sync completed");
        if (!scheduleManualRetry(message, lastPhase(), SyncFailureReason::networkError)) {
            publish(SyncFailure{SyncFailureReason::networkError, message, lastPhase(), std::nullopt});
        }
    }
    completeRun();
}

void SyncCubitImpl::persistSyncBaseline() {
    // Stores how many records the peer had announced when the run's context was recorded. Without
    // a context or a count for this project the stored baseline is left as it is, rather than set
    // to zero.
    if (!m_lastContext.peer || !m_lastContext.projectId) {
        return;
    }
    const Peer& peer = *m_lastContext.peer;
    const QString projectId = *m_lastContext.projectId;
    if (!peer.changelogCounts || !peer.changelogCounts->contains(projectId)) {
        return;
    }
    const qint64 count = peer.changelogCounts->value(projectId);
    const QString peerId = peer.id.value();
    detach(
        [](std::shared_ptr<PinnedDeviceStorage> pins, std::shared_ptr<CategorizedLogger> log, QString project,
           QString peerDevice, qint64 value) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await pins->setSyncedPeerCount(project, peerDevice, value);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log->e(QStringLiteral("Sync baseline could not be saved"),
                       Json{{"peerId", peerDevice}, {"projectId", project}, {"error", describeException(failure)}});
                co_return;
            }
            log->i(QStringLiteral("Sync baseline persisted"),
                   Json{{"peerId", peerDevice}, {"projectId", project}, {"count", value}});
        }(m_deps.pins, m_log, projectId, peerId, count),
        QStringLiteral("sync baseline"));
}

// ----- retries -----

bool SyncCubitImpl::scheduleManualRetry(const std::optional<QString>& error, const std::optional<SyncPhase>& phase,
                                        SyncFailureReason reason) {
    // Returns true only when a retry is pending; on false the caller must publish the failure
    // itself. Only user-started syncs qualify, and only for a network error or an eligibility
    // timeout, which can pass without the user doing anything.
    if (!m_deps.watchdog->isManualSync() ||
        (reason != SyncFailureReason::networkError && reason != SyncFailureReason::eligibilityTimeout)) {
        return false;
    }
    const int scheduled = m_deps.watchdog->retryCount();
    if (scheduled >= SyncWatchdogService::kMaxRetries) {
        m_log->w(QStringLiteral("Manual sync auto-retry exhausted \u2014 surfacing failure to UI"),
                 Json{{"attempts", scheduled},
                      {"maxAttempts", SyncWatchdogService::kMaxRetries},
                      {"reason", syncFailureReasonName(reason)}});
        // The series is over, so the count is cleared and the next one begins with attempt 1.
        m_deps.watchdog->resetRetryState();
        return false;
    }
    if (!m_lastContext.peer || !m_lastContext.projectId) {
        return false;
    }
    // The count covers retries already scheduled, so a count of 0 makes this attempt 1, and
    // attempt 1 gets the shortest delay.
    const int attempt = scheduled + 1;
    const std::chrono::milliseconds delay = retryDelayFor(attempt, m_deps.jitter->next());
    m_log->w(QStringLiteral("Manual sync failed \u2014 scheduling auto-retry"),
             Json{{"attempt", attempt},
                  {"maxAttempts", SyncWatchdogService::kMaxRetries},
                  {"delayMs", static_cast<qint64>(delay.count())},
                  {"reason", syncFailureReasonName(reason)},
                  {"peerId", m_lastContext.peer->id.value()}});
    // Published before the timer is set, because fireRetry acts only while the retrying state is
    // shown. If scheduling is then refused, the caller's failure replaces this state.
    publish(SyncRetrying{attempt, SyncRetrying::kMaxAttempts, delay, reason, error, phase});
    const std::weak_ptr<bool> alive = m_alive;
    return m_deps.watchdog->tryScheduleRetry(delay, [this, alive] {
        if (!alive.expired()) {
            detach(fireRetry(), QStringLiteral("manual sync retry"));
        }
    });
}

QCoro::Task<void> SyncCubitImpl::fireRetry() {
    const std::weak_ptr<bool> alive = m_alive;
    // Another state means that something overtook the retry, such as a new start or a completion,
    // and the timer's work is void.
    if (!std::holds_alternative<SyncRetrying>(state()) || !m_lastContext.peer || !m_lastContext.projectId) {
        co_return;
    }
    // Copied before the wait, since an automatic sync may record another context during it.
    const QString projectId = *m_lastContext.projectId;
    auto resolving = refreshAndResolvePeer(*m_lastContext.peer);
    Peer resolved = co_await std::move(resolving);
    // Tested again because the refresh takes time, in which the holder can go or the state can
    // change. startSync is then entered with the retrying state still shown, which keeps the
    // attempt count.
    if (alive.expired() || !std::holds_alternative<SyncRetrying>(state())) {
        co_return;
    }
    auto starting = startSync(std::move(resolved), projectId);
    co_await std::move(starting);
}

QCoro::Task<Peer> SyncCubitImpl::refreshAndResolvePeer(Peer peer) {
    // Uses only these copies and its own parameter, so it can finish after the holder is gone. A
    // failed refresh isn't fatal: the peers known so far are searched, and if the peer isn't among
    // them the one passed in is returned.
    const std::shared_ptr<DiscoveryRepository> discovery = m_deps.discovery;
    const std::shared_ptr<CategorizedLogger> log = m_log;
    std::exception_ptr failure;
    try {
        co_await discovery->refreshPeerDiscovery();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log->w(QStringLiteral("Retry: discovery refresh failed \u2014 using last-known peer"),
               Json{{"peerId", peer.id.value()}, {"error", describeException(failure)}});
    }
    for (const Peer& candidate : discovery->currentPeers()) {
        if (candidate.id == peer.id) {
            co_return candidate;
        }
    }
    co_return peer;
}

QCoro::Task<void> SyncCubitImpl::retryLastSync() {
    const std::weak_ptr<bool> alive = m_alive;
    // Prefers the last recorded context. Without one, the watched project and its pinned peer are
    // used, provided discovery currently sees that peer.
    const std::optional<QString> projectId = m_lastContext.projectId ? m_lastContext.projectId : m_watcher->projectId();
    std::optional<Peer> peer = m_lastContext.peer;
    if (!peer && projectId) {
        if (const std::optional<QString> pinned = m_deps.pins->getPinnedDeviceIdForProject(*projectId)) {
            for (const Peer& candidate : m_deps.discovery->currentPeers()) {
                if (candidate.id.value() == *pinned) {
                    peer = candidate;
                    break;
                }
            }
        }
    }
    if (!peer || !projectId) {
        m_log->w(QStringLiteral("retryLastSync: no prior sync context \u2014 cannot retry"),
                 Json{{"hasPeer", peer.has_value()}, {"hasProjectId", projectId.has_value()}});
        // There is no run to report on, so a failed progress is made up to carry the message in
        // the same state as a real failure.
        SyncProgress progress;
        progress.phase = SyncPhase::failed;
        progress.startedAt = now();
        progress.error = QStringLiteral("No previous sync context");
        publish(SyncFailed{QStringLiteral("Nothing to retry \u2014 start a sync from the sync card first."), progress});
        co_return;
    }
    if (std::holds_alternative<SyncInProgress>(state())) {
        m_log->w(QStringLiteral("retryLastSync: sync already in progress \u2014 ignoring"));
        co_return;
    }
    // Forgets the last refusal for this peer, so a refusal following a deliberate retry is logged
    // as a fresh one and not as a repeat.
    m_gateRejections.remove(peer->id.value());
    auto resolving = refreshAndResolvePeer(*peer);
    Peer resolved = co_await std::move(resolving);
    if (alive.expired()) {
        co_return;
    }
    // The flag compares whole peers, so it is true for a change in anything their equality covers,
    // not only in the address.
    m_log->i(QStringLiteral("Retrying previous sync"), Json{{"peerId", resolved.id.value()},
                                                            {"projectId", *projectId},
                                                            {"peerAddressRefreshed", !(resolved == *peer)}});
    auto starting = startSync(std::move(resolved), *projectId);
    co_await std::move(starting);
}

// ----- completion, watchdog, companions -----

bool SyncCubitImpl::isOtherPeersSessionDuringRun(const std::optional<QString>& peerId) const {
    // True only when the ending session names a peer other than that of an open user run. A
    // session without a peer id yields false and is handled as an ordinary completion.
    return peerId && m_runCompletion && !m_runCompletion->isCompleted() && m_lastContext.peer &&
           m_lastContext.peer->id.value() != *peerId;
}

// Shared ending for user runs, automatic syncs and incoming sessions: stops the timers and
// retries, records the time, publishes the result and arranges the return to idle.
void SyncCubitImpl::handleSyncCompleted(const SyncCompleted& completed, const std::optional<QString>& peerId) {
    m_deps.watchdog->cancelWatchdogs();
    m_lastProgress.reset();
    m_deps.watchdog->resetRetryState();
    const DateTime at = now();
    // Set before the state is published, so a listener that reads lastSyncedAt() on the completed
    // state gets the new time. The stored copy follows in the background.
    m_lastSyncedAt = at;
    m_watcher->markSyncCompleted(at);
    // A session that doesn't name its peer is credited to the peer of the last context, if there
    // is one.
    const std::optional<QString> peer =
        peerId ? peerId : (m_lastContext.peer ? std::optional<QString>(m_lastContext.peer->id.value()) : std::nullopt);
    // Taken from the watcher and not from the run's context, so the time is stored for the project
    // on screen. Without a watched project, nothing is written.
    const std::optional<QString> project = m_watcher->projectId();
    if (project) {
        storeCompletion(*project, peer, at);
        m_watcher->invalidateDbUnsyncedSubscription(true);
    }
    m_log->i(QStringLiteral("Sync completed (cubit)"),
             Json{{"projectId", jsonOrNull(project)},
                  {"peerId", jsonOrNull(peer)},
                  {"syncedItems", completed.syncedCount},
                  {"duration", static_cast<qint64>(completed.duration.count())}});
    publish(completed);
    scheduleIdleTransition();
    // A user run still open here starts the queued tap itself after releasing the lock; doing it
    // now would meet that lock.
    if (m_queued && !(m_runCompletion && !m_runCompletion->isCompleted())) {
        // A tap made during an automatic sync runs once that sync is over.
        startQueuedFollowUp();
    }
}

void SyncCubitImpl::startQueuedFollowUp() {
    // The slot is emptied as it is read, so a queued tap can start only once even though two
    // places call this.
    const std::optional<std::pair<Peer, QString>> followUp = std::exchange(m_queued, std::nullopt);
    if (!followUp) {
        return;
    }
    m_log->i(QStringLiteral("Running queued follow-up sync"), Json{{"peerId", followUp->first.id.value()}});
    const std::weak_ptr<bool> alive = m_alive;
    // A timer of zero delay lets the present call finish first, including the publishing and
    // clean-up around it, before a new run begins. Being a member, the timer can be cancelled by
    // close().
    m_followUpTimer = m_deps.scheduler->singleShot(std::chrono::milliseconds(0), [this, alive, followUp] {
        if (!alive.expired()) {
            detach(startSync(followUp->first, followUp->second), QStringLiteral("queued follow-up sync"));
        }
    });
}

// Stores both times without making the completion wait for the writes. A failure is logged and
// leaves the time in memory as it is.
void SyncCubitImpl::storeCompletion(const QString& projectId, const std::optional<QString>& peerId,
                                    const DateTime& at) {
    // Only the screen's own baseline and the peer's last contact: where the engine resumes sending to the peer
    // stays the engine's, so no local change is ever skipped for it.
    detach(
        [](std::shared_ptr<PinnedDeviceStorage> pins, std::shared_ptr<CategorizedLogger> log, QString project,
           std::optional<QString> peer, DateTime time) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await pins->setLastUiSyncedAt(project, time);
                // The contact time is written only for a known peer, and only after the baseline
                // was saved; a failure of the first write skips it.
                if (peer) {
                    co_await pins->setPeerLastContactAt(project, *peer, time);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log->e(
                    QStringLiteral("Last sync time could not be saved"),
                    Json{{"projectId", project}, {"peerId", jsonOrNull(peer)}, {"error", describeException(failure)}});
            }
        }(m_deps.pins, m_log, projectId, peerId, at),
        QStringLiteral("sync completion times"));
}

void SyncCubitImpl::scheduleIdleTransition() {
    // One timer per completion; a later completion does not cancel an earlier one, whose state test makes it
    // harmless.
    m_idleTimers.remove_if([](const Timer& timer) { return !timer.isActive(); });
    const std::weak_ptr<bool> alive = m_alive;
    m_idleTimers.push_back(m_deps.scheduler->singleShot(std::chrono::milliseconds(kCompletedDisplay), [this, alive] {
        // A new run or a failure may have replaced the completed state during the display time,
        // and going idle would then hide it.
        if (alive.expired() || !std::holds_alternative<SyncCompleted>(state())) {
            return;
        }
        m_log->d(QStringLiteral("Completed display timer fired, transitioning to idle"));
        m_watcher->flushPendingIdle();
        // flushPendingIdle publishes through emitFromWatcher before it returns if it has an idle
        // state to give. A state that is still completed means it had none, and without the
        // fallback the screen would stay on it.
        if (std::holds_alternative<SyncCompleted>(state())) {
            m_log->w(QStringLiteral("flushPendingIdle did not emit \u2014 emitting default SyncIdle fallback"));
            publish(defaultSyncIdleState());
        }
    }));
}

// Ends a stalled run in two ways: the engine is asked to cancel it, without waiting for the
// answer, and the holder drops it at once. The user therefore sees the time-out even if the cancel
// hangs too.
void SyncCubitImpl::onWatchdogFire() {
    if (!std::holds_alternative<SyncInProgress>(state())) {
        return;
    }
    // A copy, because publishing below replaces the state it is read from. It also becomes the
    // failed progress, so the figures reached so far stay visible.
    const SyncProgress shown = std::get<SyncInProgress>(state()).progress;
    const std::optional<QString> peerId =
        m_lastContext.peer ? std::optional<QString>(m_lastContext.peer->id.value()) : std::nullopt;
    m_log->e(QStringLiteral("Sync watchdog fired \u2014 aborting stalled sync"),
             Json{{"phase", syncPhaseToString(shown.phase)}, {"peerId", jsonOrNull(peerId)}});
    // Only the stalled run's peer: other runs, and peers syncing against this device, go on.
    detach(
        [](std::shared_ptr<CancelSync> cancel, std::optional<QString> peer,
           std::shared_ptr<CategorizedLogger> log) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await cancel->callForPeer(peer);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log->d(QStringLiteral("Ignoring cancel error during watchdog teardown: ") + describeException(failure));
            }
        }(m_deps.cancelSync, peerId, m_log),
        QStringLiteral("stalled sync cancel"));
    // Cut off before the run is completed, so the cancelled run's own failure event can't replace
    // the time-out message or schedule a retry.
    m_runSubscription.cancel();
    completeRun();
    m_runCompletion.reset();
    SyncProgress failed = shown;
    failed.phase = SyncPhase::failed;
    failed.error = QStringLiteral("Sync timed out");
    publish(SyncFailed{QStringLiteral("Sync timed out"), failed});
}

void SyncCubitImpl::emitFromWatcher(SyncState next) {
    // Progress goes through the progress manager, like that of a user run, but leaves
    // m_lastProgress alone.
    if (const auto* running = std::get_if<SyncInProgress>(&next)) {
        m_progress->emitInProgress(running->progress);
        return;
    }
    // These states mean that no run is being shown any more, so a watchdog left armed would watch
    // nothing. The remaining states pass through with the watchdog as it is.
    if (std::holds_alternative<SyncIdle>(next) || std::holds_alternative<SyncFailure>(next) ||
        std::holds_alternative<SyncFailed>(next)) {
        m_deps.watchdog->cancelWatchdogs();
    }
    publish(std::move(next));
}

void SyncCubitImpl::onDataActivityDuringSync() {
    // Data can also arrive when no run is shown; arming the watchdog then would be pointless, as
    // onWatchdogFire acts only on a run in progress.
    if (!std::holds_alternative<SyncInProgress>(state())) {
        return;
    }
    if (m_lastContext.peer) {
        m_deps.mutex->touch(m_lastContext.peer->id.value());
    }
    resetWatchdog();
}

// Unlike onDataActivityDuringSync, this doesn't ask for a run in progress, so progress of an
// automatic sync arms the watchdog whatever state is shown. File transfers suspend it, as they do
// in a user run.
void SyncCubitImpl::onAutoSyncProgressActivity(const SyncProgress& progress) {
    if (m_lastContext.peer) {
        m_deps.mutex->touch(m_lastContext.peer->id.value());
    }
    if (progress.phase == SyncPhase::fileTransferring) {
        m_deps.watchdog->cancelWatchdogs();
    } else {
        resetWatchdog();
    }
}

// Gives automatic syncs the same context as user starts, so a watchdog cancel and a later
// retryLastSync address the right peer.
void SyncCubitImpl::recordAutoSyncContext(const Peer& peer, const QString& projectId) {
    m_lastContext = Context{peer, projectId};
}

// ----- the sync-now tap -----

QCoro::Task<void> SyncCubitImpl::handleUnsyncedChangesTap(QList<Peer> peers, QString projectId) {
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<QString> pinnedPeerId = m_deps.pins->getPinnedDeviceIdForProject(projectId);
    const std::optional<QString> localDeviceId = m_watcher->getCurrentLocalDeviceId();
    // Judges all announced peers together and picks the one to sync with. startSyncInternal then
    // asks its own gate about that peer, so the start can still be refused after this check
    // allowed it.
    const UnsyncedTapPreflightResult preflight = SyncUnsyncedTapPreflight::evaluate(
        m_deps.pins->lastPinnedAtForProject(projectId), localDeviceId, now(), pinnedPeerId, peers, projectId);
    recordUnsyncedTapReceivedTelemetry(projectId, peers.size(), pinnedPeerId, localDeviceId);
    recordUnsyncedTapPreflightTelemetry(projectId, preflight);

    if (!preflight.allowed || !preflight.peer) {
        emitGateBlockedFailure(preflight.message.value_or(QStringLiteral("Pre-flight gate blocked sync")),
                               preflight.reasonName, preflight.failureReason.value_or(SyncFailureReason::unknown));
        recordUnsyncedTapOutcomeTelemetry(projectId, std::nullopt, QStringLiteral("blocked_by_gate"),
                                          preflight.reasonName);
        // Comes after the refusal has been shown and counted; the recovery prepares the next tap
        // and doesn't start a sync for this one.
        triggerUnsyncedTapRecoveryIfNeeded(projectId, preflight.breakdown, preflight.reasonName);
        co_return;
    }

    const Peer peer = *preflight.peer;
    const QString peerId = peer.id.value();
    std::exception_ptr failure;
    bool started = false;
    try {
        // Calls the internal start and not startSync, which would swallow both the result and the
        // exception needed for the outcome below. A queued or joined tap counts as started here.
        auto starting = startSyncInternal(peer, projectId);
        started = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) {
        co_return;
    }
    if (!failure) {
        if (started) {
            recordUnsyncedTapOutcomeTelemetry(projectId, peerId, QStringLiteral("startSync"), preflight.reasonName);
        } else {
            // The start's own gate refused and has shown why.
            recordUnsyncedTapOutcomeTelemetry(projectId, peerId, QStringLiteral("blocked_by_gate"),
                                              m_lastGateReason.value_or(preflight.reasonName));
        }
        co_return;
    }
    const QString reason = m_lastGateReason.value_or(QStringLiteral("startSyncException"));
    // Kept aside so that the outcome of the tap is recorded even when reporting the failure
    // throws; the exception is passed on afterwards.
    std::exception_ptr reportFailure;
    try {
        m_log->e(QStringLiteral("[SYNC_NOW_TAP] startSync failed"),
                 Json{{"projectId", projectId}, {"peerId", peerId}, {"reason", reason}}, LogError(failure));
        // Told at once, not left to the stall watchdog of a run that never got going.
        m_deps.watchdog->cancelWatchdogs();
        emitGateBlockedFailure(QStringLiteral("Failed to start sync: ") + describeException(failure), reason,
                               SyncFailureReason::unknown);
    } catch (...) {
        reportFailure = std::current_exception();
    }
    recordUnsyncedTapOutcomeTelemetry(projectId, peerId, QStringLiteral("start_failed"), reason);
    if (reportFailure) {
        std::rethrow_exception(reportFailure);
    }
}

void SyncCubitImpl::recordUnsyncedTapReceivedTelemetry(const QString& projectId, qsizetype peerCount,
                                                       const std::optional<QString>& pinnedDeviceId,
                                                       const std::optional<QString>& localDeviceId) {
    // Counted before the outcome is known, so the later counters can be compared with the number
    // of taps. The project and device ids go to the log only, not into the metric.
    m_deps.metrics->incr(QStringLiteral("sync.unsynced_tap.received"));
    m_log->i(QStringLiteral("[SYNC_NOW_TAP] Tap received"), Json{{"projectId", projectId},
                                                                 {"peerCount", static_cast<qint64>(peerCount)},
                                                                 {"pinnedDeviceId", jsonOrNull(pinnedDeviceId)},
                                                                 {"localDeviceId", jsonOrNull(localDeviceId)}});
}

void SyncCubitImpl::recordUnsyncedTapPreflightTelemetry(const QString& projectId,
                                                        const UnsyncedTapPreflightResult& preflight) {
    // The metric carries just the decision and the reason, while the detailed breakdown is left to
    // the log.
    const QString decision = preflight.allowed ? QStringLiteral("allowed") : QStringLiteral("rejected");
    m_deps.metrics->incr(QStringLiteral("sync.unsynced_tap.preflight"), 1,
                         {{QStringLiteral("decision"), decision}, {QStringLiteral("reason"), preflight.reasonName}});
    m_log->i(QStringLiteral("[SYNC_NOW_TAP] Preflight decision"),
             Json{{"projectId", projectId},
                  {"decision", decision},
                  {"reason", preflight.reasonName},
                  {"reasonBreakdown", SyncUnsyncedTapPreflight::breakdownJson(preflight.breakdown)}});
}

// Recorded once for each tap whose holder still exists when its attempt ends, with the same
// outcome and reason in the metric and the log.
void SyncCubitImpl::recordUnsyncedTapOutcomeTelemetry(const QString& projectId, const std::optional<QString>& peerId,
                                                      const QString& outcome, const QString& reasonName) {
    m_deps.metrics->incr(QStringLiteral("sync.unsynced_tap.outcome"), 1,
                         {{QStringLiteral("outcome"), outcome}, {QStringLiteral("reason"), reasonName}});
    m_log->i(
        QStringLiteral("[SYNC_NOW_TAP] Outcome"),
        Json{{"projectId", projectId}, {"peerId", jsonOrNull(peerId)}, {"outcome", outcome}, {"reason", reasonName}});
}

// Asks discovery for fresh announcements after a refusal that they might cure. Each call counts
// one result: skipped for its reason, for a recovery under way or for the cooldown, or triggered.
// A triggered one adds a second count, success or failed, when it ends.
void SyncCubitImpl::triggerUnsyncedTapRecoveryIfNeeded(const QString& projectId, const GateReasonBreakdown& breakdown,
                                                       const QString& reasonName) {
    const std::shared_ptr<SyncMetricsRecorder> metrics = m_deps.metrics;
    const auto count = [metrics, reasonName](const QString& result) {
        metrics->incr(QStringLiteral("sync.unsynced_tap.recovery"), 1,
                      {{QStringLiteral("reason"), reasonName}, {QStringLiteral("result"), result}});
    };
    if (!SyncUnsyncedTapPreflight::shouldTriggerRecovery(reasonName)) {
        count(QStringLiteral("skipped_reason"));
        return;
    }
    const DateTime at = now();
    if (m_tapRecovery->inFlight) {
        count(QStringLiteral("skipped_in_flight"));
        return;
    }
    if (m_tapRecovery->lastAt) {
        // Measured from the start of the last recovery, whether it succeeded or failed, so a
        // failing recovery isn't repeated at each tap.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(at.difference(*m_tapRecovery->lastAt));
        if (elapsed < SyncUnsyncedTapPreflight::kRecoveryCooldown) {
            count(QStringLiteral("skipped_cooldown"));
            m_log->d(QStringLiteral("[SYNC_NOW_TAP] Recovery skipped by cooldown"),
                     Json{{"projectId", projectId},
                          {"reason", reasonName},
                          {"cooldownRemainingSeconds", SyncUnsyncedTapPreflight::cooldownRemainingSeconds(elapsed)}});
            return;
        }
    }
    // Set before the coroutine is started, because a QCoro task runs at once up to its first
    // suspension and might even finish there. Set afterwards, the flag would overwrite the reset
    // at its end and block later recoveries.
    m_tapRecovery->inFlight = true;
    m_tapRecovery->lastAt = at;
    count(QStringLiteral("triggered"));
    m_log->i(QStringLiteral("[SYNC_NOW_TAP] Recovery triggered"),
             Json{{"projectId", projectId},
                  {"reason", reasonName},
                  {"reasonBreakdown", SyncUnsyncedTapPreflight::breakdownJson(breakdown)}});
    // Fresh announcements on both sides, so the next tap judges the pairing on what the peers say now. The
    // memory is shared, so the run ends cleanly also when the holder is gone before it.
    detach(
        [](std::shared_ptr<UnsyncedTapRecovery> memory, std::shared_ptr<DiscoveryRepository> discovery,
           std::shared_ptr<SyncMetricsRecorder> recorder, std::shared_ptr<CategorizedLogger> log, QString project,
           QString reason) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                // This device announces itself first and then looks for the others; if announcing
                // fails, the refresh is skipped and the recovery counts as failed.
                auto republishing = discovery->republishNow();
                co_await std::move(republishing);
                auto refreshing = discovery->refreshPeerDiscovery();
                co_await std::move(refreshing);
            } catch (...) {
                failure = std::current_exception();
            }
            const QString result = failure ? QStringLiteral("failed") : QStringLiteral("success");
            recorder->incr(QStringLiteral("sync.unsynced_tap.recovery"), 1,
                           {{QStringLiteral("reason"), reason}, {QStringLiteral("result"), result}});
            if (failure) {
                log->w(QStringLiteral("[SYNC_NOW_TAP] Recovery failed"),
                       Json{{"projectId", project}, {"reason", reason}}, LogError(failure));
            } else {
                log->i(QStringLiteral("[SYNC_NOW_TAP] Recovery completed"),
                       Json{{"projectId", project}, {"reason", reason}});
            }
            // Cleared after a failure as well as a success; left set, it would make later taps
            // skip their recovery.
            memory->inFlight = false;
        }(m_tapRecovery, m_deps.discovery, metrics, m_log, projectId, reasonName),
        QStringLiteral("sync-now recovery"));
}

// ----- closing -----

QCoro::Task<void> SyncCubitImpl::close() {
    if (m_closing) {
        co_return;
    }
    // Set before the first wait, so a second call arriving while this one is suspended returns at
    // once.
    m_closing = true;
    const std::shared_ptr<SyncWatchdogService> watchdog = m_deps.watchdog;
    // The watchdog goes first, so its stall and retry callbacks are stopped before the parts they
    // act on are taken down. The base class is closed last, when the sources of new states are
    // gone.
    co_await watchdog->close();
    co_await m_progress->close();
    m_runSubscription.cancel();
    m_watcher->dispose();
    m_followUpTimer.cancel();
    m_idleTimers.clear();
    if (m_runCompletion && !m_runCompletion->isCompleted()) {
        // The peer's lock is let go; the run itself goes on in the engine.
        m_runCompletion->complete(true);
    }
    CubitBase::close();
}

} // namespace tovrin
