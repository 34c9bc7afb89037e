/*
 * Runs auto-sync ticks: picks the peers that may sync now, starts a run for each under that peer's
 * lock, and turns the run's progress events into retries, cooldowns and back-offs. A tick either
 * detaches runs or reduces the skip reasons to one, which may start a discovery refresh. Run
 * events update counters shared by the peers, and those counters decide when the single retry
 * timer calls the tick again. Coroutines that touch members after waiting hold a weak reference to
 * m_alive and return once it has expired. Stopping ends the runs, cancels the timer and clears the
 * session state.
 */
#include "features/changelog_sync/data/services/sync_auto_trigger_runtime_sync_executor.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/stale_pin_detector.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/metrics_snapshot_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/data/services/sync_eligibility_checker.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <algorithm>
#include <exception>

namespace tovrin {

namespace {

const QString kAutoSyncSkipsMetric = QStringLiteral("sync.auto_trigger.skips");
const QString kMismatchRecoveriesMetric = QStringLiteral("sync.auto_trigger.pairing_mismatch_recoveries");
const QString kDiscoveryRecoveriesMetric = QStringLiteral("sync.auto_trigger.discovery_recoveries");
// Compared by exact text with a failure's error in onSyncProgress. If the wording there differed,
// a busy sync would count as a real failure and get the failure retry instead of the short busy
// one.
const QString kBusyError = QStringLiteral("Sync already in progress");

// A missing text keeps its key in the log data, with an empty Json as the value.
Json autoExecutorOptionalText(const std::optional<QString>& text) {
    return text ? Json(*text) : Json();
}

// The callers' keys first, then the gate's own.
Json autoExecutorGateLogData(Json data, const SyncPairingGateDecision& decision, const Peer& peer) {
    const Json gate = SyncPairingGateDecisionLogData::toLogData(decision, peer);
    // When both sides use the same key, the gate's value replaces the caller's, because it is
    // assigned later.
    for (auto it = gate.begin(); it != gate.end(); ++it) {
        data[it.key()] = it.value();
    }
    return data;
}

Json autoExecutorTagsJson(const MetricTags& tags) {
    Json data = Json::object();
    for (const auto& [name, value] : tags) {
        data[name.toStdString()] = value;
    }
    return data;
}

// Cuts off the fraction: 1.9 seconds gives 1, so a remaining time of under a second is logged as
// 0.
qint64 autoExecutorWholeSeconds(DateTime::Duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The skip that stands for a whole tick when nothing was eligible.
QString autoExecutorAggregateSkipReason(const QList<EligibilityResult>& results) {
    // Results without a skip reason add nothing, so a list of such results, like an empty one,
    // ends as "unknown".
    QStringList reasons;
    for (const auto& result : results) {
        if (result.skipReason()) {
            reasons.append(*result.skipReason());
        }
    }
    if (reasons.isEmpty()) {
        return QStringLiteral("unknown");
    }
    // These three win over the order of the results, in this order. For example, cooldown followed
    // by pending discovery yields pending discovery, which lets runTick keep its streak going.
    for (const QString& first :
         {EligibilityResult::kDisabled, EligibilityResult::kSyncing, EligibilityResult::kPendingDiscovery}) {
        if (reasons.contains(first)) {
            return first;
        }
    }
    // Next comes a pairing mismatch, returned in its raw spelling, so that one mismatched project
    // is not hidden behind, say, another's cooldown. Failing that, the first reason in the list
    // stands.
    for (const auto& reason : reasons) {
        if (normalizeAutoSyncMismatchReason(reason)) {
            return reason;
        }
    }
    return reasons.first();
}

// A write started without waiting whose failure is only worth a log line.
QCoro::Task<void> autoExecutorLogged(QCoro::Task<void> task, QString what, std::shared_ptr<CategorizedLogger> log) {
    // The task and the logger are parameters held by value, so both live in this coroutine until
    // the write ends, even if the executor is gone by then.
    try {
        co_await std::move(task);
    } catch (...) {
        log->w(QStringLiteral("Auto-sync background call failed"), Json{{"call", what}},
               LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace

// Folds the checker's constant and the plain name of a mismatch into one spelling, since reasons
// come both from eligibility checks and from a failed sync's reason text. No value means "not a
// pairing mismatch", which callers use as the test.
std::optional<QString> normalizeAutoSyncMismatchReason(const std::optional<QString>& reason) {
    if (!reason) {
        return std::nullopt;
    }
    if (*reason == EligibilityResult::kRejectNotPinnedPeer || *reason == QLatin1String("rejectNotPinnedPeer")) {
        return QStringLiteral("rejectNotPinnedPeer");
    }
    if (*reason == EligibilityResult::kRejectRemotePinnedMismatch ||
        *reason == QLatin1String("rejectRemotePinnedMismatch")) {
        return QStringLiteral("rejectRemotePinnedMismatch");
    }
    return std::nullopt;
}

// The fallback logger is chosen from m_deps, because the parameter has already been moved from.
// This needs m_deps to be declared before m_log in the class.
SyncAutoTriggerRuntimeSyncExecutor::SyncAutoTriggerRuntimeSyncExecutor(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {}

SyncAutoTriggerRuntimeSyncExecutor::~SyncAutoTriggerRuntimeSyncExecutor() {
    // Wakes every run action still waiting, which then finds the executor gone and returns.
    m_alive.reset();
    // This must follow the reset above. The other way round, an action woken by stop() could still
    // see a live executor and go on to use its members.
    stop();
}

DateTime SyncAutoTriggerRuntimeSyncExecutor::now() {
    return m_deps.clock->now();
}

void SyncAutoTriggerRuntimeSyncExecutor::countSkip(const QString& reason) {
    m_deps.metrics->incr(kAutoSyncSkipsMetric, 1, MetricTags{{QStringLiteral("reason"), reason}});
}

// Entry point for a tick, also used by the retry timer. A failure ends here as a warning, so it
// does not reach whoever started the tick; if the executor went away meanwhile, even the log
// member is off limits and the coroutine just returns.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::onTick() {
    const std::weak_ptr<bool> alive = m_alive;
    try {
        auto tick = runTick();
        co_await std::move(tick);
    } catch (...) {
        if (alive.expired()) {
            co_return;
        }
        m_log->w(QStringLiteral("Auto-sync tick failed"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
    }
}

// Works in three stages: leave early after a recent no-op sync, otherwise start the eligible
// peers, otherwise act on the one reason that sums up why nothing was eligible. The first two
// stages return without waiting; only the recoveries in the last one suspend the tick.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::runTick() {
    const std::weak_ptr<bool> alive = m_alive;
    const DateTime tickAt = now();
    std::optional<qint64> noOpElapsed;
    if (m_lastNoOpAt) {
        noOpElapsed = autoExecutorWholeSeconds(tickAt.difference(*m_lastNoOpAt));
    }
    m_log->d(QStringLiteral("Auto-sync tick"),
             Json{{"autoSyncEnabled", m_deps.store->isAutoSyncEnabled()},
                  {"pinnedDeviceId", autoExecutorOptionalText(m_deps.store->getPinnedDeviceId())},
                  {"consecutiveFailures", m_consecutiveFailures},
                  {"noOpElapsedSeconds", noOpElapsed ? Json(*noOpElapsed) : Json()},
                  {"noOpCooldownSeconds", static_cast<qint64>(kNoOpCooldown.count())}});

    // Retries come through here too, so the cooldown holds them back as well. At exactly
    // kNoOpCooldown the tick goes ahead. noOpElapsed has a value here because it is filled from
    // the same m_lastNoOpAt.
    if (m_lastNoOpAt && tickAt.difference(*m_lastNoOpAt) < kNoOpCooldown) {
        countSkip(QStringLiteral("no_op_cooldown"));
        m_log->d(
            QStringLiteral("Skipping auto-sync: recent sync was a no-op"),
            Json{{"elapsedSeconds", *noOpElapsed}, {"cooldownSeconds", static_cast<qint64>(kNoOpCooldown.count())}});
        co_return;
    }

    const QList<EligibilityResult> results = m_deps.checker->checkAll(
        [this](QString pinnedDeviceId) { return handlePeerNotFound(std::move(pinnedDeviceId)); });
    QList<EligibilityResult> eligible;
    for (const auto& result : results) {
        // A result needs both a peer and a project to count. One eligible result is enough to take
        // the start branch, and the skip reasons of the others are then dropped for this tick.
        if (result.peer() && result.projectId()) {
            eligible.append(result);
        }
    }

    if (!eligible.isEmpty()) {
        // m_mismatchSignals is left as it is: runs started here can be rejected and add to it, and
        // a reset at each such tick would keep those rejections from adding up to the threshold.
        m_pendingDiscoveryStreak = 0;
        for (const auto& result : eligible) {
            m_deps.stalePins->resetPeer(result.peer()->id.value());
        }
        for (const auto& result : eligible) {
            const Peer& peer = *result.peer();
            const QString& projectId = *result.projectId();
            // The back-off is asked first, so a peer that is waiting skips the pairing check. The
            // call can also change state: it forgets the back-off once the peer shows a new
            // address or a later sighting.
            if (isPeerBackedOff(peer)) {
                countSkip(QStringLiteral("peer_unreachable_backoff"));
            } else if (isMutuallyPairedNow(peer, projectId)) {
                m_deps.metrics->incr(QStringLiteral("sync.auto_trigger.started"));
                // The tick does not wait for the run, so one slow peer does not hold up the next.
                // startSync takes its arguments by value, because this list is gone when the tick
                // returns.
                detach(startSync(peer, projectId), QStringLiteral("auto-sync run"));
            } else {
                countSkip(QStringLiteral("pin_asymmetric"));
            }
        }
        co_return;
    }

    const QString reason = autoExecutorAggregateSkipReason(results);
    countSkip(reason);
    if (reason == EligibilityResult::kPendingDiscovery) {
        // Counted before the recovery check, so this tick is included when the streak is compared
        // with the threshold.
        ++m_pendingDiscoveryStreak;
        auto recovery = recoverPendingDiscoveryIfNeeded();
        co_await std::move(recovery);
        if (alive.expired()) {
            co_return;
        }
        m_mismatchSignals = 0;
    } else if (const auto mismatch = normalizeAutoSyncMismatchReason(reason)) {
        m_pendingDiscoveryStreak = 0;
        // The signal is noted first because the recovery reads the counter: the signal that
        // reaches the threshold is also the one that triggers the refresh.
        notePairingMismatchSignal(reason, QStringLiteral("eligibility_skip"));
        auto recovery = recoverPairingMismatchIfNeeded(reason, QStringLiteral("eligibility_skip"));
        co_await std::move(recovery);
        if (alive.expired()) {
            co_return;
        }
    } else {
        // A different reason interrupts both conditions, so their counters start again from zero.
        m_pendingDiscoveryStreak = 0;
        m_mismatchSignals = 0;
    }
    if (reason == EligibilityResult::kDisabled && m_deps.stopTrigger) {
        m_deps.stopTrigger();
    }
    // These four have been counted as skips above like the rest; they just leave no log line here.
    if (reason != EligibilityResult::kCooldown && reason != EligibilityResult::kSyncing &&
        reason != EligibilityResult::kPendingPairing && reason != EligibilityResult::kPendingDiscovery) {
        m_log->d(QStringLiteral("Auto-sync tick skipped"), Json{{"reason", reason}});
    }
}

// Passes the checker's report on to the stale pin detector, together with whether a peer is
// visible at this moment. runTick does the opposite for eligible peers by resetting their record.
// Exceptions are logged here and do not reach the checker.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::handlePeerNotFound(QString pinnedDeviceId) {
    const std::weak_ptr<bool> alive = m_alive;
    const bool visible = m_deps.checker->anyPeerVisible();
    m_log->w(QStringLiteral("Auto-sync peer-not-found handler executed"),
             Json{{"pinnedDeviceId", pinnedDeviceId}, {"reason", "peer_not_found"}, {"otherPeersVisible", visible}});
    try {
        // The detector is held here, so it outlives this call even if the executor goes.
        const auto detector = m_deps.stalePins;
        auto recording = detector->recordNotFound(pinnedDeviceId, visible);
        co_await std::move(recording);
    } catch (...) {
        if (alive.expired()) {
            co_return;
        }
        // The count stays, so the next tick tries the unpin again.
        m_log->w(QStringLiteral("Stale pin clean-up failed"), Json{{"pinnedDeviceId", pinnedDeviceId}},
                 LogError(std::current_exception(), currentStackTrace()));
    }
}

// Looks at the pairing once more right before a start, using the store and the announcement as
// they are now instead of relying on the earlier eligibility result. A false return is counted by
// runTick as "pin_asymmetric", whichever check failed.
bool SyncAutoTriggerRuntimeSyncExecutor::isMutuallyPairedNow(const Peer& peer, const QString& projectId) {
    const std::optional<QString> pinnedForProject = m_deps.store->getPinnedDeviceIdForProject(projectId);
    std::optional<QString> localDeviceId;
    // An announcement with an empty device id is treated like no announcement, so the gate is not
    // asked about an empty identity.
    if (const auto local = m_deps.discovery->currentAnnouncement(); local && !local->deviceId().isEmpty()) {
        localDeviceId = local->deviceId();
    }
    if (!pinnedForProject || !localDeviceId) {
        m_log->d(QStringLiteral("Auto-sync skipped \u2014 pairing identity unavailable"),
                 Json{{"pinnedDeviceId", peer.id.value()},
                      {"currentPairedDeviceId", autoExecutorOptionalText(pinnedForProject)},
                      {"localDeviceId", autoExecutorOptionalText(localDeviceId)},
                      {"projectId", projectId},
                      {"reason", "pairing_identity_unavailable"}});
        return false;
    }
    const SyncPairingGateDecision decision =
        SyncPairingGateEvaluator::evaluateForProject(m_deps.store->lastPinnedAtForProject(projectId), localDeviceId,
                                                     now(), pinnedForProject, peer, projectId, false);
    // syncNowAllowed alone decides. The soft grace reason changes only what is logged.
    if (decision.syncNowAllowed) {
        if (decision.reason == SyncPairingGateReason::readySoftGrace) {
            m_log->d(QStringLiteral("Auto-sync proceeding under soft mutual grace"),
                     autoExecutorGateLogData(Json{{"pinnedDeviceId", peer.id.value()}, {"projectId", projectId}},
                                             decision, peer));
        }
        return true;
    }
    m_log->d(QStringLiteral("Auto-sync skipped \u2014 pairing gate no longer allows sync"),
             autoExecutorGateLogData(Json{{"pinnedDeviceId", peer.id.value()},
                                          {"remotePinnedId", autoExecutorOptionalText(peer.remotePinnedDeviceId)},
                                          {"localDeviceId", *localDeviceId},
                                          {"projectId", projectId},
                                          {"reason", syncPairingGateReasonName(decision.reason)}},
                                     decision, peer));
    return false;
}

// Takes the peer's lock and runs the sync inside it. If a run with this peer is already in flight,
// manual or automatic, it gives up instead of starting another; a later tick can try again.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::startSync(Peer peer, QString projectId) {
    const QString peerId = peer.id.value();
    // The lock belongs to the registry for the life of the process; held here so a run outlives a stop.
    const auto mutex = m_deps.mutex;
    if (mutex->isInFlight(peerId)) {
        m_log->i(QStringLiteral("[SYNC_MUTEX] auto-sync skipped \u2014 manual or prior auto run in flight"),
                 Json{{"pinnedDeviceId", peerId}, {"projectId", projectId}});
        co_return;
    }
    m_log->i(QStringLiteral("Auto-sync triggered"),
             Json{{"pinnedDeviceId", peerId}, {"projectId", projectId}, {"peerName", peer.peerName}});
    // A copy, because the catch block may run after the executor is gone, when m_log can no longer
    // be read.
    const auto log = m_log;
    try {
        // Named first: GCC 12 destroys a temporary inside co_await twice.
        PerPeerSyncMutex::Action action = [this, peer, projectId]() { return runAction(peer, projectId); };
        auto running = mutex->runExclusive(peerId, std::move(action), QStringLiteral("auto-sync"));
        co_await std::move(running);
    } catch (...) {
        log->w(QStringLiteral("[SYNC_MUTEX] auto-sync runExclusive threw"), Json::object(),
               LogError(std::current_exception(), currentStackTrace()));
    }
}

// Carries out one run while the peer's lock is held, and returns when the run's completion is
// completed. That happens through a final progress event, an error or the end of the stream, the
// kRunCap timer, or stop(). Until then the lock stays taken.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::runAction(Peer peer, QString projectId) {
    const std::weak_ptr<bool> alive = m_alive;
    // A remembered run that has ended (also one cut off by the cap) lets go of its stream now; one still in
    // progress, with another peer, keeps running.
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if (it->second.completion.isCompleted()) {
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }

    // Ids keep counting up, also across stop(), so a late callback from a run that was already
    // removed finds no entry and cannot end a newer run by mistake.
    const quint64 runId = ++m_nextRunId;
    Run& run = m_runs[runId];
    // This copy must share its state with the one in m_runs: completeRun and stop() complete the
    // stored one, while this coroutine waits on the copy, even after stop() has taken the map
    // apart.
    Completer<void> completion = run.completion;
    const auto timedOutFlag = std::make_shared<bool>(false);
    // The callback uses only its own captures and not the executor. The flag is set only when the
    // cap itself ends the run, so a run that finished earlier is not reported as timed out.
    run.cap = m_deps.scheduler->singleShot(kRunCap, [completion, timedOutFlag]() mutable {
        if (!completion.isCompleted()) {
            *timedOutFlag = true;
            completion.complete();
        }
    });

    const QString peerId = peer.id.value();
    Stream<SyncProgress> progress;
    try {
        progress = m_deps.syncRepository->startSync(peer, projectId);
    } catch (...) {
        // Nothing runs: the bookkeeping goes now, and the lock reports the error.
        m_runs.erase(runId);
        throw;
    }
    // Each event is also the heartbeat of this peer's lock: a run that progresses is never taken for stuck.
    run.subscription = progress.listen(
        m_deps.mutex->touchingEach(
            peerId,
            [this, runId, peer, projectId](const SyncProgress& event) { onRunEvent(runId, peer, projectId, event); }),
        [this, runId](std::exception_ptr error) {
            // A stream error ends the run without going through onSyncProgress, so it neither
            // raises the failure count nor schedules a retry.
            m_log->e(QStringLiteral("Auto-sync stream error"), Json::object(), LogError(error, currentStackTrace()));
            completeRun(runId);
        },
        [this, runId]() { completeRun(runId); });

    auto ended = completion.future();
    co_await std::move(ended);
    // Checked before the members below are touched, since the destructor also wakes this
    // coroutine.
    if (alive.expired()) {
        co_return;
    }
    // After a stop there is no entry to find, and stop() has already cancelled the cap.
    if (const auto found = m_runs.find(runId); found != m_runs.end()) {
        found->second.cap.cancel();
    }
    if (*timedOutFlag) {
        // The stream stays subscribed until the next run or a stop.
        m_log->w(QStringLiteral("Auto-sync terminal future timed out \u2014 force-completing to unblock mutex"),
                 Json{{"peerId", peerId}});
    }
}

// May be called more than once for a run, for instance by the final event and again when the
// stream closes. The second call finds the completion done, or the entry gone, and does nothing.
void SyncAutoTriggerRuntimeSyncExecutor::completeRun(quint64 runId) {
    if (const auto found = m_runs.find(runId); found != m_runs.end() && !found->second.completion.isCompleted()) {
        found->second.completion.complete();
    }
}

void SyncAutoTriggerRuntimeSyncExecutor::onRunEvent(quint64 runId, const Peer& peer, const QString& projectId,
                                                    const SyncProgress& progress) {
    // The shared counters are updated first, then this peer's back-off, and the run is completed
    // last. That way the lock is freed only after the state that the next tick reads is up to
    // date.
    onSyncProgress(progress);
    const QString peerId = peer.id.value();
    if (progress.phase == SyncPhase::completed) {
        m_backoff.remove(peerId);
        // Detached because this handler cannot wait. A failed write costs a log line and leaves
        // the run's outcome alone.
        detach(autoExecutorLogged(m_deps.store->setPeerLastContactAt(projectId, peerId, now()),
                                  QStringLiteral("setPeerLastContactAt"), m_log),
               QStringLiteral("auto-sync contact time"));
    }
    // Only failures to reach the peer lead to a back-off. A rejected pairing or a busy sync says
    // nothing against the connection, and those have their own handling in onSyncProgress.
    if (progress.phase == SyncPhase::failed && progress.failureCode &&
        (*progress.failureCode == SyncFailureCode::networkError ||
         *progress.failureCode == SyncFailureCode::peerOffline)) {
        recordPeerConnectFailure(peer);
    }
    if (progress.phase == SyncPhase::completed || progress.phase == SyncPhase::failed) {
        completeRun(runId);
    }
}

// Updates the state shared by the peers and picks the follow-up to a failure: a rejected pairing
// gets the gate retry, a busy sync a short delay, not paired gets none, and other failures the
// limited failure retry. Events that are neither completed nor failed are just published, apart
// from the ageing of the failure count.
void SyncAutoTriggerRuntimeSyncExecutor::onSyncProgress(const SyncProgress& progress) {
    if (m_deps.publishProgress) {
        m_deps.publishProgress(progress);
    }
    const DateTime at = now();
    // Done before the new event is counted, so a failure that comes long after the last one starts
    // again at 1 instead of using up the retries.
    if (m_lastFailureAt && at.difference(*m_lastFailureAt) > kFailureCountReset) {
        m_consecutiveFailures = 0;
        m_lastFailureAt.reset();
    }

    if (progress.phase == SyncPhase::completed) {
        m_consecutiveFailures = 0;
        m_lastFailureAt.reset();
        m_gateRetryCooldownUntil.reset();
        m_mismatchRecoveryCooldownUntil.reset();
        m_gateRetryCount = 0;
        m_mismatchSignals = 0;
        m_mismatchRecoveryInFlight = false;
        // A success makes a waiting retry pointless. Since the timer is shared, this also drops a
        // retry that another peer's failure had set.
        m_retryTimer.cancel();
        // Nothing applied starts the no-op cooldown that runTick checks. A sync that did apply
        // something clears it, so the next tick may follow up at once.
        if (progress.applied == 0) {
            m_lastNoOpAt = at;
            m_deps.metrics->incr(QStringLiteral("sync.auto_trigger.noop_completions"));
        } else {
            m_lastNoOpAt.reset();
        }
        m_deps.metrics->incr(QStringLiteral("sync.auto_trigger.completions"), 1,
                             MetricTags{{QStringLiteral("syncedItems"), QString::number(progress.applied)}});
        m_log->i(QStringLiteral("Auto-sync completed"), Json{{"syncedItems", progress.applied}});
        MetricsSnapshotLogger::dump(*m_deps.metrics, QStringLiteral("sync_completed"));
        return;
    }
    if (progress.phase != SyncPhase::failed) {
        return;
    }

    const std::optional<SyncFailureCode> code = progress.failureCode;
    const bool accessDenied = code == SyncFailureCode::accessDenied;
    const bool advisory = code == SyncFailureCode::notPaired || accessDenied;
    const bool busy = progress.error == kBusyError;
    // Pairing refusals and a busy sync do not use up failure retries, as neither means that the
    // sync itself broke.
    if (!advisory && !busy) {
        ++m_consecutiveFailures;
        m_lastFailureAt = at;
    }
    m_log->w(QStringLiteral("Auto-sync failed"), Json{{"error", autoExecutorOptionalText(progress.error)},
                                                      {"failureCode", code ? Json(syncFailureCodeName(*code)) : Json()},
                                                      {"consecutiveFailures", m_consecutiveFailures},
                                                      {"advisory", advisory}});
    m_deps.metrics->incr(
        QStringLiteral("sync.auto_trigger.failures"), 1,
        MetricTags{{QStringLiteral("reason"), code ? syncFailureCodeName(*code) : QStringLiteral("unknown")}});
    MetricsSnapshotLogger::dump(*m_deps.metrics, QStringLiteral("sync_failed"));

    if (accessDenied) {
        if (normalizeAutoSyncMismatchReason(progress.failureReason)) {
            // The normalized form serves only as a test; the raw text is what goes into the metric
            // and the log. It has a value here, because a missing reason does not normalize to a
            // mismatch.
            const QString reason = *progress.failureReason;
            notePairingMismatchSignal(reason, QStringLiteral("sync_reject"));
            detach(recoverPairingMismatchIfNeeded(reason, QStringLiteral("sync_reject")),
                   QStringLiteral("auto-sync mismatch recovery"));
        }
        // Scheduled for a denied access whatever its reason text, and independent of the discovery
        // refresh started above.
        schedulePairingGateRetry();
    } else if (busy) {
        m_log->d(QStringLiteral("Auto-sync deferred \u2014 another sync in progress, will retry in 5s"));
        scheduleRetry(kBusyRetryDelay);
    } else if (code != SyncFailureCode::notPaired) {
        scheduleFailureRetry();
    }
}

// There is one timer for the different kinds of retry, so the latest request wins. What it fires
// is a full tick over the peers, not a repeat of one run. The callback uses the executor, which is
// why stop() has to cancel it before the executor goes.
void SyncAutoTriggerRuntimeSyncExecutor::scheduleRetry(std::chrono::milliseconds delay) {
    // Assigning the new handle cancels whatever retry was pending.
    m_retryTimer =
        m_deps.scheduler->singleShot(delay, [this]() { detach(onTick(), QStringLiteral("auto-sync retry")); });
}

void SyncAutoTriggerRuntimeSyncExecutor::scheduleFailureRetry() {
    const int failures = m_consecutiveFailures;
    // The count already includes the current failure. With a limit of 3, failures 1 to 3 each
    // schedule a retry and the 4th only logs. The count then stays high until a success, a long
    // enough gap between failures, or a reset.
    if (failures < kMaxFailureRetries + 1) {
        scheduleRetry(kFailureRetryDelay);
        m_log->i(QStringLiteral("Scheduled failure retry"),
                 Json{{"retryIn", static_cast<qint64>(kFailureRetryDelay.count() / 1000)},
                      {"attempt", failures},
                      {"maxRetries", kMaxFailureRetries}});
        return;
    }
    m_log->e(
        QStringLiteral("Max failure retries reached, waiting for normal interval"),
        Json{{"failures", failures}, {"maxRetries", kMaxFailureRetries}, {"event", "auto_sync_retries_exhausted"}});
}

// Keeps its own count, apart from m_consecutiveFailures. With a limit of 3, denials 1 to 3
// schedule a retry, and the 4th sets the count to zero and opens the cooldown. Once that has
// passed, the next denial counts as the first again.
void SyncAutoTriggerRuntimeSyncExecutor::schedulePairingGateRetry() {
    const DateTime at = now();
    if (m_gateRetryCooldownUntil && at.isBefore(*m_gateRetryCooldownUntil)) {
        m_log->i(
            QStringLiteral("Pairing-gate retry suppressed by cooldown"),
            Json{{"cooldownRemainingSeconds", autoExecutorWholeSeconds(m_gateRetryCooldownUntil->difference(at))}});
        return;
    }
    const int count = m_gateRetryCount + 1;
    if (count > kMaxPairingGateRetries) {
        m_gateRetryCount = 0;
        m_gateRetryCooldownUntil = at.add(kPairingGateCooldown);
        m_log->e(QStringLiteral("Max pairing gate retries reached, entering cooldown"),
                 Json{{"cooldownSeconds", static_cast<qint64>(kPairingGateCooldown.count())},
                      {"maxRetries", kMaxPairingGateRetries},
                      {"event", "auto_sync_pairing_gate_exhausted"}});
        return;
    }
    m_gateRetryCount = count;
    scheduleRetry(kPairingGateRetryDelay);
    m_log->i(QStringLiteral("Scheduled pairing gate retry"),
             Json{{"retryIn", static_cast<qint64>(kPairingGateRetryDelay.count() / 1000)},
                  {"attempt", count},
                  {"maxRetries", kMaxPairingGateRetries}});
}

void SyncAutoTriggerRuntimeSyncExecutor::recordPeerConnectFailure(const Peer& peer) {
    const QString peerId = peer.id.value();
    const int previous = m_backoff.contains(peerId) ? m_backoff.value(peerId).failures : 0;
    // The wait doubles with each failure in a row: no earlier failure gives the base, one gives
    // twice the base, three give eight times, up to kBackoffMaxMs. Limiting the exponent keeps the
    // shift in range however long the row gets.
    const qint64 delayMs =
        std::min(kBackoffMaxMs, kBackoffBaseMs * (qint64{1} << std::min(previous, kBackoffMaxExponent)));
    Backoff backoff;
    backoff.failures = previous + 1;
    // Address and last sighting come from the copy of the peer made when the run started. A
    // sighting that arrives during the run therefore already counts as later than the failure.
    backoff.ipAddressAtFailure = peer.ipAddress;
    backoff.lastSeenAtFailure = peer.lastSeen;
    backoff.until = now().add(std::chrono::milliseconds(delayMs));
    m_backoff.insert(peerId, backoff);
    m_log->i(QStringLiteral("Auto-sync peer backed off after network failure"),
             Json{{"peerId", peerId}, {"failures", backoff.failures}, {"backoffSec", delayMs / 1000}});
}

// Gives three outcomes: still waiting, waited long enough with the failure count kept, or
// something new about the peer, which drops the entry together with its count.
bool SyncAutoTriggerRuntimeSyncExecutor::isPeerBackedOff(const Peer& peer) {
    const QString peerId = peer.id.value();
    const auto found = m_backoff.constFind(peerId);
    if (found == m_backoff.cend()) {
        return false;
    }
    const Backoff& backoff = found.value();
    const bool sameAddress = peer.ipAddress == backoff.ipAddressAtFailure;
    // An equal time counts as not seen since, so an unchanged peer record cannot end the back-off
    // early.
    const bool notSeenSince = !peer.lastSeen.isAfter(backoff.lastSeenAtFailure);
    if (sameAddress && notSeenSince) {
        if (now().isBefore(backoff.until)) {
            m_log->d(QStringLiteral("Auto-sync skipped \u2014 peer in connect-failure backoff"),
                     Json{{"peerId", peerId},
                          {"backoffUntil", backoff.until.toIso8601String()},
                          {"failures", backoff.failures}});
            return true;
        }
        // Run out with nothing new about the peer: the count stays, so the next failure waits longer.
        return false;
    }
    // The peer moved or was heard from since: it deserves a fresh start.
    m_backoff.erase(found);
    return false;
}

// Eligibility skips and sync rejections feed the same counter, so one of each makes two signals
// towards the threshold.
void SyncAutoTriggerRuntimeSyncExecutor::notePairingMismatchSignal(const QString& reason, const QString& source) {
    ++m_mismatchSignals;
    m_deps.metrics->incr(kMismatchRecoveriesMetric, 1,
                         MetricTags{{QStringLiteral("result"), QStringLiteral("observed")},
                                    {QStringLiteral("source"), source},
                                    {QStringLiteral("reason"), reason}});
    m_log->i(
        QStringLiteral("Observed pairing mismatch signal in auto-sync loop"),
        Json{
            {"source", source}, {"reason", reason}, {"signals", m_mismatchSignals}, {"threshold", kMismatchThreshold}});
}

// Forces a discovery refresh once enough mismatch signals have gathered, at most one at a time and
// not again during the cooldown. Below the threshold it leaves no metric; past it, the outcome is
// counted under the "result" tag.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::recoverPairingMismatchIfNeeded(QString reason, QString source) {
    if (m_mismatchSignals < kMismatchThreshold) {
        co_return;
    }
    const MetricTags tags{{QStringLiteral("source"), source}, {QStringLiteral("reason"), reason}};
    auto withResult = [&tags](const QString& result) {
        MetricTags all = tags;
        all[QStringLiteral("result")] = result;
        return all;
    };
    // Neither this exit nor the cooldown one clears the signals. They stay at the threshold, so
    // the first new signal after the cooldown triggers a refresh straight away.
    if (m_mismatchRecoveryInFlight) {
        m_deps.metrics->incr(kMismatchRecoveriesMetric, 1, withResult(QStringLiteral("in_flight")));
        co_return;
    }
    const DateTime at = now();
    if (m_mismatchRecoveryCooldownUntil && at.isBefore(*m_mismatchRecoveryCooldownUntil)) {
        m_deps.metrics->incr(kMismatchRecoveriesMetric, 1, withResult(QStringLiteral("cooldown")));
        m_log->i(QStringLiteral("Pairing mismatch recovery suppressed by cooldown"),
                 Json{{"source", source},
                      {"reason", reason},
                      {"cooldownRemainingSeconds",
                       autoExecutorWholeSeconds(m_mismatchRecoveryCooldownUntil->difference(at))}});
        co_return;
    }
    // All three are set before the wait below, since the other signal source can call in while the
    // refresh is running and must find it marked as in flight.
    m_mismatchSignals = 0;
    m_mismatchRecoveryCooldownUntil = at.add(kMismatchRecoveryCooldown);
    m_mismatchRecoveryInFlight = true;
    m_deps.metrics->incr(kMismatchRecoveriesMetric, 1, withResult(QStringLiteral("triggered")));
    m_log->i(QStringLiteral("Pairing mismatch persisted \u2014 forcing discovery refresh"),
             Json{{"source", source},
                  {"reason", reason},
                  {"threshold", kMismatchThreshold},
                  {"cooldownSeconds", static_cast<qint64>(kMismatchRecoveryCooldown.count())}});
    const std::weak_ptr<bool> alive = m_alive;
    auto refresh = executeDiscoveryRefresh(kMismatchRecoveriesMetric, tags);
    co_await std::move(refresh);
    if (alive.expired()) {
        co_return;
    }
    // Also reached when the refresh failed, because executeDiscoveryRefresh catches its errors.
    // The result tag of the metric tells the two apart.
    m_log->i(QStringLiteral("Pairing mismatch recovery completed"), Json{{"source", source}, {"reason", reason}});
    m_mismatchRecoveryInFlight = false;
}

// Sibling of the mismatch recovery, driven by the streak of pending discovery ticks. It has no
// in-flight flag: the cooldown is set before the wait and turns away a second caller.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::recoverPendingDiscoveryIfNeeded() {
    if (m_pendingDiscoveryStreak < kPendingDiscoveryThreshold) {
        co_return;
    }
    const DateTime at = now();
    // The streak is kept while the cooldown lasts, so if discovery is still pending afterwards,
    // the next such tick triggers a refresh without building up a new streak.
    if (m_discoveryRecoveryCooldownUntil && at.isBefore(*m_discoveryRecoveryCooldownUntil)) {
        m_deps.metrics->incr(kDiscoveryRecoveriesMetric, 1,
                             MetricTags{{QStringLiteral("result"), QStringLiteral("cooldown")}});
        co_return;
    }
    m_pendingDiscoveryStreak = 0;
    m_discoveryRecoveryCooldownUntil = at.add(kDiscoveryRecoveryCooldown);
    m_deps.metrics->incr(kDiscoveryRecoveriesMetric, 1,
                         MetricTags{{QStringLiteral("result"), QStringLiteral("triggered")}});
    m_log->i(QStringLiteral("Pending discovery persisted \u2014 forcing discovery metadata refresh"),
             Json{{"threshold", kPendingDiscoveryThreshold},
                  {"cooldownSeconds", static_cast<qint64>(kDiscoveryRecoveryCooldown.count())}});
    auto refresh = executeDiscoveryRefresh(kDiscoveryRecoveriesMetric, {});
    // No member is used after this wait, so m_alive need not be checked here; runTick does that
    // itself.
    co_await std::move(refresh);
}

// Publishes this device again and then refreshes the view of the others. If the first step throws,
// the second is not tried, and the refresh is counted once as failed. After the waits it works
// with its own copies only, so it can finish without the executor.
QCoro::Task<void> SyncAutoTriggerRuntimeSyncExecutor::executeDiscoveryRefresh(QString metric, MetricTags tags) {
    // Discovery and the recorder are registry singletons; held here so the refresh never outlives them.
    const auto discovery = m_deps.discovery;
    const auto metrics = m_deps.metrics;
    const auto log = m_log;
    MetricTags result = tags;
    try {
        auto republish = discovery->republishNow();
        co_await std::move(republish);
        auto refresh = discovery->refreshPeerDiscovery();
        co_await std::move(refresh);
        result[QStringLiteral("result")] = QStringLiteral("success");
        metrics->incr(metric, 1, result);
    } catch (...) {
        result[QStringLiteral("result")] = QStringLiteral("failed");
        metrics->incr(metric, 1, result);
        log->w(QStringLiteral("Discovery refresh failed"), autoExecutorTagsJson(tags),
               LogError(std::current_exception(), currentStackTrace()));
    }
}

void SyncAutoTriggerRuntimeSyncExecutor::disarmPairingGateRetries(const QString& reason) {
    // Both flags are read before the clearing below, since they report what was armed. When
    // nothing was, the call leaves no log line.
    const bool hadActiveRetry = m_retryTimer.isActive() || m_gateRetryCount >= 1 || m_gateRetryCooldownUntil;
    const bool hadMismatchRecoveryState =
        m_mismatchSignals >= 1 || m_mismatchRecoveryCooldownUntil || m_mismatchRecoveryInFlight;
    // The timer is shared, so a waiting failure or busy retry is dropped too. The failure count,
    // the back-offs and the no-op cooldown remain.
    m_retryTimer.cancel();
    m_gateRetryCount = 0;
    m_mismatchSignals = 0;
    m_gateRetryCooldownUntil.reset();
    m_mismatchRecoveryCooldownUntil.reset();
    m_mismatchRecoveryInFlight = false;
    if (hadActiveRetry || hadMismatchRecoveryState) {
        m_log->i(QStringLiteral("Pairing-gate retries disarmed"),
                 Json{{"reason", reason},
                      {"hadActiveRetry", hadActiveRetry},
                      {"hadMismatchRecoveryState", hadMismatchRecoveryState}});
    }
}

// Ends the runs but leaves m_alive set, so when called on its own the executor can still take a
// later tick, starting from clean state.
void SyncAutoTriggerRuntimeSyncExecutor::stop() {
    // Completing a run's completion lets its action return, which frees the peer's lock.
    auto runs = std::move(m_runs);
    // The map is emptied before the loop, because completing a run can wake code that searches
    // m_runs. It then finds nothing, instead of changing a map that is being walked.
    m_runs.clear();
    for (auto& [runId, run] : runs) {
        // Cancelled before the completion, so that no further event of this run comes in after its
        // lock has been let go.
        run.subscription.cancel();
        run.cap.cancel();
        if (!run.completion.isCompleted()) {
            run.completion.complete();
        }
    }
    m_retryTimer.cancel();
    clearAllSessionState();
}

// Lets the next tick start fresh after a pairing. Only the stale pin record is limited to this
// peer: the back-offs, counters and cooldowns of the others go as well. Runs in progress are left
// alone.
void SyncAutoTriggerRuntimeSyncExecutor::resetStateForMutualPairing(const QString& peerId) {
    m_deps.stalePins->resetPeer(peerId);
    m_retryTimer.cancel();
    clearAllSessionState();
}

// Touches neither m_runs nor the retry timer, so callers cancel the timer themselves. A retry left
// waiting would otherwise still fire on the cleared state.
void SyncAutoTriggerRuntimeSyncExecutor::clearAllSessionState() {
    m_consecutiveFailures = 0;
    m_gateRetryCount = 0;
    m_pendingDiscoveryStreak = 0;
    m_mismatchSignals = 0;
    m_lastFailureAt.reset();
    m_lastNoOpAt.reset();
    m_gateRetryCooldownUntil.reset();
    m_discoveryRecoveryCooldownUntil.reset();
    m_mismatchRecoveryCooldownUntil.reset();
    m_mismatchRecoveryInFlight = false;
    m_backoff.clear();
}

} // namespace tovrin
