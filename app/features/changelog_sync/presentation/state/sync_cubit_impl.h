#pragma once

#include "core/util/completer.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/state/sync_peer_watcher_service.h"
#include "features/changelog_sync/presentation/state/sync_unsynced_tap_preflight.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"

#include <QHash>

#include <list>
#include <memory>
#include <utility>

namespace tovrin {

class CancelSync;
class CategorizedLogger;
class ChangelogDatasource;
class DiscoveryRepository;
class PerPeerSyncMutex;
class PinnedDeviceStorage;
class RetryJitter;
class StartSync;
class SyncAutoTriggerService;
class SyncMetricsRecorder;
class SyncProgressManagerImpl;
class SyncRequestHandler;
class SyncWatchdogService;
class WallClock;

// The working sync status holder. A user run goes through the pairing gate, then through the peer's lock;
// its progress is filtered before it is shown, a run that stops moving is cancelled after 30 s, and a run
// failing for a network reason is retried up to four times with growing waits. A finished run is shown for
// 3 s, then the idle state of the watched project comes back.
class SyncCubitImpl final : public SyncCubit {
public:
    static constexpr std::chrono::milliseconds kGateRejectionCooldown{5000};
    static constexpr std::chrono::seconds kRunCap{1800};
    static constexpr std::chrono::seconds kCompletedDisplay{3};
    static constexpr std::chrono::milliseconds kRetryBase{2000};
    static constexpr std::chrono::milliseconds kRetryCeiling{30000};

    struct Dependencies {
        std::shared_ptr<StartSync> startSync;
        std::shared_ptr<CancelSync> cancelSync;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<DiscoveryRepository> discovery;
        // The discovery holder's current state and the states it publishes.
        std::function<DiscoveryState()> discoveryState;
        Stream<DiscoveryState> discoveryStates;
        std::shared_ptr<SyncRequestHandler> requestHandler;
        std::shared_ptr<SyncAutoTriggerService> autoTrigger;
        std::shared_ptr<PerPeerSyncMutex> mutex;
        // The change records the unsynced count is read from.
        std::shared_ptr<ChangelogDatasource> changelogs;
        std::shared_ptr<SyncMetricsRecorder> metrics;
        // This holder's own timers.
        std::shared_ptr<SyncWatchdogService> watchdog;
        std::shared_ptr<Scheduler> scheduler;
        // The device clock.
        std::shared_ptr<const WallClock> wallClock;
        // Spreads the automatic retries.
        std::shared_ptr<RetryJitter> jitter;
        std::shared_ptr<CategorizedLogger> log; // the sync category when empty
    };

    explicit SyncCubitImpl(Dependencies dependencies);
    ~SyncCubitImpl() override;

    void watchChanges(const QString& projectId) override;
    QCoro::Task<void> startSync(Peer peer, QString projectId) override;
    QCoro::Task<void> handleUnsyncedChangesTap(QList<Peer> peers, QString projectId) override;
    QCoro::Task<void> retryLastSync() override;
    std::optional<DateTime> lastSyncedAt() const override { return m_lastSyncedAt; }
    QCoro::Task<void> close() override;

    // The wait before automatic retry `attempt` (from 1) for a draw r in [0, 1).
    static std::chrono::milliseconds retryDelayFor(int attempt, double r);

    // What its companions call; public so that they, and tests, can reach them.
    void emitFromWatcher(SyncState state);
    void handleSyncCompleted(const SyncCompleted& completed, const std::optional<QString>& peerId);
    // True while a user-started run with another peer is under way.
    bool isOtherPeersSessionDuringRun(const std::optional<QString>& peerId) const;
    void onAutoSyncProgressActivity(const SyncProgress& progress);
    void onDataActivityDuringSync();
    void recordAutoSyncContext(const Peer& peer, const QString& projectId);
    void onWatchdogFire();

    std::optional<std::pair<Peer, QString>> queuedFollowUp() const { return m_queued; }
    std::optional<QString> lastGateReason() const { return m_lastGateReason; }

private:
    struct Context {
        std::optional<Peer> peer;
        std::optional<QString> projectId;
    };

    QCoro::Task<bool> startSyncInternal(Peer peer, QString projectId);
    bool checkPreflightPinGate(const Peer& peer, const QString& projectId);
    void emitGateBlockedFailure(const QString& message, const QString& reasonName, SyncFailureReason reason);
    void recordUnsyncedTapReceivedTelemetry(const QString& projectId, qsizetype peerCount,
                                            const std::optional<QString>& pinnedDeviceId,
                                            const std::optional<QString>& localDeviceId);
    void recordUnsyncedTapPreflightTelemetry(const QString& projectId, const UnsyncedTapPreflightResult& preflight);
    void recordUnsyncedTapOutcomeTelemetry(const QString& projectId, const std::optional<QString>& peerId,
                                           const QString& outcome, const QString& reasonName);
    void triggerUnsyncedTapRecoveryIfNeeded(const QString& projectId, const GateReasonBreakdown& breakdown,
                                            const QString& reasonName);
    QCoro::Task<void> runBody(Peer peer, QString projectId);
    void subscribeSyncStream(const Stream<SyncProgress>& progress, const DateTime& startedAt);
    void onRunProgress(const SyncProgress& progress, const DateTime& startedAt);
    void onRunError(const std::exception_ptr& error);
    void onRunDone();
    void completeRun();
    bool scheduleManualRetry(const std::optional<QString>& error, const std::optional<SyncPhase>& phase,
                             SyncFailureReason reason);
    QCoro::Task<void> fireRetry();
    QCoro::Task<Peer> refreshAndResolvePeer(Peer peer);
    void persistSyncBaseline();
    void scheduleIdleTransition();
    void startQueuedFollowUp();
    void emitInProgress(const SyncProgress& progress);
    void resetWatchdog();
    void runFloorMigration(const QString& projectId);
    void storeCompletion(const QString& projectId, const std::optional<QString>& peerId, const DateTime& at);
    void publish(SyncState state);
    std::optional<SyncPhase> lastPhase() const;
    DateTime now() const;

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    std::unique_ptr<SyncProgressManagerImpl> m_progress;
    std::unique_ptr<SyncPeerWatcherService> m_watcher;

    std::optional<SyncProgress> m_lastProgress;
    Subscription m_runSubscription;
    // Completed once per run: true when the run ended, false when the run cap ran out first.
    std::optional<Completer<bool>> m_runCompletion;
    Context m_lastContext;
    std::optional<DateTime> m_lastSyncedAt;
    std::optional<std::pair<Peer, QString>> m_queued;
    std::optional<QString> m_lastWatchedProject;
    QHash<QString, DateTime> m_gateRejections;
    std::optional<QString> m_lastGateReason;
    qint64 m_gateFailures = 0;
    // The rediscovery a refused sync-now tap may start: at most one at a time, and one per cooldown.
    struct UnsyncedTapRecovery {
        std::optional<DateTime> lastAt;
        bool inFlight = false;
    };
    std::shared_ptr<UnsyncedTapRecovery> m_tapRecovery = std::make_shared<UnsyncedTapRecovery>();
    Timer m_followUpTimer;
    std::list<Timer> m_idleTimers;
    bool m_closing = false;
    // Suspended work stops touching the holder once it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
