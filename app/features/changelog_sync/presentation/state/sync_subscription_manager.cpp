/*
 * Listens to four sources (discovery states, pin changes, automatic sync progress and incoming
 * syncs) and turns their events into published states, recomputations and peer refreshes. The
 * inputs are callbacks and services held in m_in; most callbacks are tested before use, but
 * publish is called directly and must be set. m_autoSyncStartedAt is the shared marker that an
 * automatic run is being tracked, and it decides whether that run may change a status already in
 * progress. Constructing the object subscribes to nothing: the owner makes the subscribe calls,
 * and dispose ends them together with the pending refresh timers.
 */
#include "features/changelog_sync/presentation/state/sync_subscription_manager.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

namespace {

const QString kSubscriptionOwner = QStringLiteral("SyncSubscriptionManager");

// Keeps the field in the log entry as JSON null when there is no text, so that an absent id can be
// told from an empty one.
Json subscriptionTextOrNull(const std::optional<QString>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// "applying" of "SyncPhase.applying".
QString subscriptionPhaseName(SyncPhase phase) {
    const QString full = syncPhaseToString(phase);
    // In "SyncPhase.applying" the dot is at index 9, so the text from index 10 is kept. Without a
    // dot indexOf gives -1, the start becomes 0 and the whole text is returned.
    return full.mid(full.indexOf(QLatin1Char('.')) + 1);
}

} // namespace

SyncSubscriptionManager::SyncSubscriptionManager(Inputs inputs) : m_in(std::move(inputs)) {}

// The listeners and timers capture this, so they have to be cancelled before the object is gone.
SyncSubscriptionManager::~SyncSubscriptionManager() {
    dispose();
}

void SyncSubscriptionManager::subscribeToPeers() {
    // The old subscription is cancelled before the new one is made, so a repeated call does not
    // deliver a state twice.
    SyncCancelGuard::cancelSubscription(m_discoverySubscription, QStringLiteral("_discoverySubscription"),
                                        kSubscriptionOwner);
    m_discoverySubscription = m_in.discoveryStates.listen([this](const DiscoveryState& state) {
        if (m_in.onDiscoveryState) {
            m_in.onDiscoveryState(state);
        }
    });
}

// With a watched project its own pin counts; with no project, or no callback to ask, the general
// pin is used instead.
std::optional<QString> SyncSubscriptionManager::pinnedPeerOfWatchedProject() const {
    const std::optional<QString> project = m_in.watchedProject ? m_in.watchedProject() : std::nullopt;
    return project ? m_in.pins->getPinnedDeviceIdForProject(*project) : m_in.pins->getPinnedDeviceId();
}

void SyncSubscriptionManager::subscribeToPinChanges() {
    SyncCancelGuard::cancelSubscription(m_pinChangesSubscription, QStringLiteral("_pinChangesSubscription"),
                                        kSubscriptionOwner);
    // Read before listening, so that a first event which merely repeats the current pin can be
    // recognised in onPin.
    m_knownPinnedId = pinnedPeerOfWatchedProject();
    m_bootstrapSeen = false;
    m_pinChangesSubscription =
        m_in.pins->pinChanges().listen([this](const std::optional<QString>& pinned) { onPin(pinned); });
}

// Drops events that bring no news and otherwise recomputes the status, announces the new pin and
// refreshes the peers. A different pin always passes, however soon it follows the last one.
void SyncSubscriptionManager::onPin(const std::optional<QString>& pinned) {
    const DateTime now = m_in.wallClock->now().toUtc();
    // True at most once per subscription, and only while no pin change has been handled yet: the
    // first event repeats the pin read when subscribing.
    const bool bootstrap = !m_bootstrapSeen && !m_lastPinRecompute && pinned == m_knownPinnedId;
    // The window runs from the last handled event, and dropped ones do not extend it. With pin A
    // handled at 0 ms, A at 300 ms is dropped, while A at 600 ms is handled again.
    const bool duplicate =
        pinned == m_knownPinnedId && m_lastPinRecompute &&
        now.millisecondsSinceEpoch() - m_lastPinRecompute->millisecondsSinceEpoch() <= kPinDuplicateWindow.count();
    if (bootstrap || duplicate) {
        m_in.log->d(bootstrap ? QStringLiteral("Pin changed bootstrap no-op ignored")
                              : QStringLiteral("Pin changed duplicate ignored"),
                    Json{{"pinnedDeviceId", subscriptionTextOrNull(pinned)}, {"isInitialNoopEvent", bootstrap}});
        if (bootstrap) {
            m_bootstrapSeen = true;
        }
        return;
    }
    // Recorded before the callbacks run, so that an equal pin arriving while they work is already
    // judged against this one.
    m_bootstrapSeen = true;
    m_knownPinnedId = pinned;
    m_lastPinRecompute = now;
    m_in.log->d(QStringLiteral("Pin changed — recomputing sync state"),
                Json{{"pinnedDeviceId", subscriptionTextOrNull(pinned)}});
    // The caches go first; a recomputation before the reset could still draw on values kept from
    // the old pin.
    if (m_in.resetRetainedIdleCaches) {
        m_in.resetRetainedIdleCaches();
    }
    if (m_in.forceRecompute) {
        m_in.forceRecompute();
    }
    // Not waited for: the refreshes below are scheduled whether or not the announcement has
    // finished.
    detach(m_in.discovery->refreshAnnouncementWithPinnedDeviceId(pinned),
           QStringLiteral("announcement with the new pin"));
    schedulePinRefreshBurst();
}

// Refreshes at once if the last immediate refresh is more than 2 s old, then restarts two delayed
// waves. Pin changes at 0 and 1000 ms refresh at 0, 2200 and 5000 ms: the second change is too
// early for an immediate refresh, and its waves replace those of the first.
void SyncSubscriptionManager::schedulePinRefreshBurst() {
    const DateTime now = m_in.wallClock->now().toUtc();
    const qint64 spacingMs = std::chrono::milliseconds(kImmediateRefreshSpacing).count();
    if (!m_lastImmediateRefresh ||
        now.millisecondsSinceEpoch() - m_lastImmediateRefresh->millisecondsSinceEpoch() > spacingMs) {
        // Only this path sets the time, so refreshes after a sync or from the waves do not use up
        // the 2 s spacing.
        m_lastImmediateRefresh = now;
        refreshPeersInBackground();
    }
    // Cancelling before setting the timer again moves the wave to the end of a burst instead of
    // adding one wave per change.
    SyncCancelGuard::cancelTimer(m_pinRefreshSecondWaveTimer, QStringLiteral("_pinRefreshSecondWaveTimer"),
                                 kSubscriptionOwner);
    m_pinRefreshSecondWaveTimer = m_in.scheduler->singleShot(kSecondWaveDelay, [this] { refreshPeersInBackground(); });
    SyncCancelGuard::cancelTimer(m_pinRefreshFinalWaveTimer, QStringLiteral("_pinRefreshFinalWaveTimer"),
                                 kSubscriptionOwner);
    m_pinRefreshFinalWaveTimer = m_in.scheduler->singleShot(kFinalWaveDelay, [this] { refreshPeersInBackground(); });
}

void SyncSubscriptionManager::refreshPeersInBackground() {
    detach(m_in.discovery->refreshPeerDiscovery(), QStringLiteral("peer discovery refresh"));
}

// Only SyncInProgress counts; a status of SyncReceiving does not block other events. Without a
// currentState callback the answer is false.
bool SyncSubscriptionManager::showsInProgress() const {
    return m_in.currentState && std::holds_alternative<SyncInProgress>(m_in.currentState());
}

void SyncSubscriptionManager::subscribeToAutoSync(
    OnCompleted onCompleted, std::function<void()> onDataActivity,
    std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
    std::function<void(const Peer&, const QString& projectId)> recordAutoSyncContext) {
    SyncCancelGuard::cancelSubscription(m_autoSyncSubscription, QStringLiteral("_autoSyncSubscription"),
                                        kSubscriptionOwner);
    // Stored before listening, so the first progress event already finds its callbacks. The data
    // activity callback is not called in this class but handed out through dataActivity().
    m_onAutoCompleted = std::move(onCompleted);
    m_onDataActivity = std::move(onDataActivity);
    m_onAutoSyncProgressActivity = std::move(onAutoSyncProgressActivity);
    m_recordAutoSyncContext = std::move(recordAutoSyncContext);
    m_autoSyncSubscription = m_in.autoTrigger->onAutoSyncProgress().listen(
        [this](const SyncProgress& progress) { onAutoSyncProgress(progress); });
}

// Follows one automatic run from its first active phase to completed or failed. The first active
// event sets m_autoSyncStartedAt, later ones pass the guard because of it, and both end phases
// clear it.
void SyncSubscriptionManager::onAutoSyncProgress(const SyncProgress& progress) {
    // A user-started run owns the status while it is shown.
    if (showsInProgress() && !m_autoSyncStartedAt) {
        return;
    }
    switch (progress.phase) {
    // An idle event changes nothing, not even the marker, so a tracked run stays tracked.
    case SyncPhase::idle:
        return;
    case SyncPhase::completed: {
        const DateTime now = m_in.wallClock->now().toUtc();
        // Computed before the marker is cleared. A run started at 10,000 ms and completed at
        // 12,500 ms lasts 2500 ms; a completion with no tracked start counts as 0.
        const std::chrono::milliseconds duration(
            m_autoSyncStartedAt ? now.millisecondsSinceEpoch() - m_autoSyncStartedAt->millisecondsSinceEpoch() : 0);
        m_autoSyncStartedAt.reset();
        const std::optional<QString> peerId = pinnedPeerOfWatchedProject();
        m_in.log->i(QStringLiteral("Auto-sync completed, notifying UI"),
                    Json{{"applied", progress.applied}, {"peerId", subscriptionTextOrNull(peerId)}});
        // No state is published here; showing the completion is left to this callback, which
        // already sees tracksAutoSync() as false.
        if (m_onAutoCompleted) {
            m_onAutoCompleted(SyncCompletedEvent{progress.applied, duration}, peerId);
        }
        // With nothing applied the re-read of the unsynced count is skipped, but the peers are
        // refreshed all the same.
        if (progress.applied > 0 && m_in.rereadUnsyncedCount) {
            m_in.rereadUnsyncedCount(false);
        }
        refreshPeersInBackground();
        return;
    }
    case SyncPhase::failed:
        m_autoSyncStartedAt.reset();
        if (progress.failureCode == SyncFailureCode::accessDenied) {
            // The peer refused because the pairing had not reached it yet: not a failure to show.
            m_in.log->w(QStringLiteral("Auto-sync rejected (pairing race) — returning to idle"));
            // The default idle state says no changes and no pairing, so the forced recomputation
            // follows to work out the actual values.
            m_in.publish(defaultSyncIdleState());
            if (m_in.forceRecompute) {
                m_in.forceRecompute();
            }
        } else {
            m_in.log->w(QStringLiteral("Auto-sync failed, notifying UI"),
                        Json{{"error", subscriptionTextOrNull(progress.error)}});
            m_in.publish(SyncFailed{progress.error.value_or(QStringLiteral("Auto-sync failed")), progress});
        }
        return;
    case SyncPhase::connecting:
    case SyncPhase::negotiating:
    case SyncPhase::transferring:
    case SyncPhase::fileTransferring:
    case SyncPhase::applying:
        break;
    }
    // Remembered before the marker is set, because the context below is to be recorded once per
    // run and not with each progress event.
    const bool first = !m_autoSyncStartedAt;
    if (first) {
        m_autoSyncStartedAt = progress.startedAt;
    }
    m_in.log->d(QStringLiteral("Auto-sync progress"), Json{{"phase", subscriptionPhaseName(progress.phase)}});
    if (first && m_recordAutoSyncContext) {
        const std::optional<QString> project = m_in.watchedProject ? m_in.watchedProject() : std::nullopt;
        const std::optional<QString> peerId = pinnedPeerOfWatchedProject();
        // The context needs a project, a pinned peer and that peer in the current discovery state.
        // If one is missing, the run is still shown, just without a recorded context.
        if (project && peerId && m_in.findPeer) {
            if (const std::optional<Peer> peer = m_in.findPeer(*peerId)) {
                m_recordAutoSyncContext(*peer, *project);
            }
        }
    }
    // From here on showsInProgress() is true for this run; the marker set above is what lets its
    // next events through the guard.
    m_in.publish(SyncInProgress{progress});
    if (m_onAutoSyncProgressActivity) {
        m_onAutoSyncProgressActivity(progress);
    }
}

// Listens both to the start of an incoming session and to its applied data. The callback lives in
// the listener, apart from the one kept for automatic syncs, so the two can differ.
void SyncSubscriptionManager::subscribeToIncomingData(OnCompleted onCompleted) {
    SyncCancelGuard::cancelSubscription(m_incomingStartedSubscription, QStringLiteral("_incomingStartedSubscription"),
                                        kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_incomingDataSubscription, QStringLiteral("_incomingDataSubscription"),
                                        kSubscriptionOwner);
    m_incomingStartedSubscription = m_in.requestHandler->onIncomingSyncStarted().listen(
        [this](const std::optional<QString>& peerId) { onIncomingStarted(peerId); });
    m_incomingDataSubscription = m_in.requestHandler->onIncomingDataApplied().listen(
        [this, onCompleted = std::move(onCompleted)](const SyncIncomingApplied& applied) {
            onIncomingApplied(applied.applied, applied.peerDeviceId, onCompleted);
        });
}

void SyncSubscriptionManager::onIncomingStarted(const std::optional<QString>& peerId) {
    // A run already in progress, whether started by the user or automatically, keeps the status;
    // the incoming session is then not shown.
    if (showsInProgress()) {
        return;
    }
    m_in.log->i(QStringLiteral("Incoming sync started — showing receiving"),
                Json{{"peerId", subscriptionTextOrNull(peerId)}});
    m_in.publish(SyncReceiving{peerId});
}

// Handles the end of an incoming sync. Unlike onIncomingStarted it does not check for a run in
// progress: applied data replaces the status whatever is shown.
void SyncSubscriptionManager::onIncomingApplied(qint64 applied, const std::optional<QString>& peerId,
                                                const OnCompleted& onCompleted) {
    // The peer's session ended without giving this device any changes, so there is no progress or
    // completion to report, but the refresh and recomputation below still run.
    if (applied < 1) {
        m_in.log->d(QStringLiteral("Server-side sync completed, refreshing baselines"));
    } else {
        m_in.log->i(QStringLiteral("Server received data from peer"),
                    Json{{"applied", applied}, {"peerId", subscriptionTextOrNull(peerId)}});
        // The data is already applied when the event comes, so the progress is made up as full: 5
        // changes show as 5 of 5 in the applying phase.
        SyncProgress progress;
        progress.total = applied;
        progress.applied = applied;
        progress.phase = SyncPhase::applying;
        progress.startedAt = m_in.wallClock->now().toUtc();
        progress.filesPending = false;
        m_in.publish(SyncInProgress{progress});
        if (onCompleted) {
            // The start of an incoming session is not timed, so the duration is given as zero.
            onCompleted(SyncCompletedEvent{applied, std::chrono::milliseconds(0)}, peerId);
        }
        if (m_in.rereadUnsyncedCount) {
            m_in.rereadUnsyncedCount(false);
        }
    }
    refreshPeersInBackground();
    if (m_in.recompute) {
        m_in.recompute();
    }
}

// Runs again from the destructor after an explicit call, so cancelling must accept handles that
// are already cancelled. The stored callbacks are kept, and no flag stops a later subscribe call
// from listening again.
void SyncSubscriptionManager::dispose() {
    SyncCancelGuard::cancelTimer(m_pinRefreshSecondWaveTimer, QStringLiteral("_pinRefreshSecondWaveTimer"),
                                 kSubscriptionOwner);
    SyncCancelGuard::cancelTimer(m_pinRefreshFinalWaveTimer, QStringLiteral("_pinRefreshFinalWaveTimer"),
                                 kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_discoverySubscription, QStringLiteral("_discoverySubscription"),
                                        kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_incomingDataSubscription, QStringLiteral("_incomingDataSubscription"),
                                        kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_incomingStartedSubscription, QStringLiteral("_incomingStartedSubscription"),
                                        kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_autoSyncSubscription, QStringLiteral("_autoSyncSubscription"),
                                        kSubscriptionOwner);
    SyncCancelGuard::cancelSubscription(m_pinChangesSubscription, QStringLiteral("_pinChangesSubscription"),
                                        kSubscriptionOwner);
}

} // namespace tovrin
