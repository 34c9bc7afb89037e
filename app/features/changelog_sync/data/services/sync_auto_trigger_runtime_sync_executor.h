#pragma once

#include "core/domain/entities/peer.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tovrin {

class Clock;
class DiscoveryRepository;
class PerPeerSyncMutex;
class PinnedDeviceStorage;
class StalePinDetector;
class SyncEligibilityChecker;
class SyncRepository;

// One automatic tick and what it learns from each run: asks the eligibility check what is due, skips peers
// in connect-failure back-off, re-checks the pairing gate and starts each run under the peer's lock. A run
// is capped at 1800 s; a run that applied nothing holds further ticks off for 120 s; failures are retried,
// network failures back the peer off, and persistent pairing mismatches or missing discovery data force a
// discovery refresh. Every progress event of a run is the heartbeat of its lock.
class SyncAutoTriggerRuntimeSyncExecutor {
public:
    static constexpr std::chrono::milliseconds kRunCap{1800000};
    static constexpr std::chrono::seconds kNoOpCooldown{120};
    static constexpr std::chrono::milliseconds kFailureRetryDelay{30000};
    static constexpr int kMaxFailureRetries = 3;
    static constexpr std::chrono::seconds kFailureCountReset{600};
    static constexpr std::chrono::milliseconds kPairingGateRetryDelay{3000};
    static constexpr int kMaxPairingGateRetries = 3;
    static constexpr std::chrono::seconds kPairingGateCooldown{60};
    static constexpr std::chrono::milliseconds kBusyRetryDelay{5000};
    static constexpr int kMismatchThreshold = 2;
    static constexpr std::chrono::seconds kMismatchRecoveryCooldown{60};
    static constexpr int kPendingDiscoveryThreshold = 3;
    static constexpr std::chrono::seconds kDiscoveryRecoveryCooldown{60};
    static constexpr qint64 kBackoffBaseMs = 300000;
    static constexpr qint64 kBackoffMaxMs = 1800000;
    static constexpr int kBackoffMaxExponent = 8;

    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<SyncEligibilityChecker> checker;
        std::shared_ptr<SyncMetricsRecorder> metrics;
        // Stops the whole trigger (a tick found auto-sync switched off).
        std::function<void()> stopTrigger;
        // Where every progress event of every run is republished.
        std::function<void(const SyncProgress&)> publishProgress;
        std::shared_ptr<StalePinDetector> stalePins;
        std::shared_ptr<PinnedDeviceStorage> store;
        std::shared_ptr<PerPeerSyncMutex> mutex;
        std::shared_ptr<SyncRepository> syncRepository;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncAutoTriggerRuntimeSyncExecutor(Dependencies dependencies);
    ~SyncAutoTriggerRuntimeSyncExecutor();
    SyncAutoTriggerRuntimeSyncExecutor(const SyncAutoTriggerRuntimeSyncExecutor&) = delete;
    SyncAutoTriggerRuntimeSyncExecutor& operator=(const SyncAutoTriggerRuntimeSyncExecutor&) = delete;

    // One tick. Never fails: whatever goes wrong inside is logged.
    QCoro::Task<void> onTick();
    // Ends the run bookkeeping (the locks are freed as the run actions return), the retry and the state.
    void stop();
    // Mutual pairing with the peer was (re)confirmed: a fresh start for it.
    void resetStateForMutualPairing(const QString& peerId);
    // Drops a pending retry and the pairing-gate and mismatch bookkeeping.
    void disarmPairingGateRetries(const QString& reason);

    // For tests and diagnostics.
    int consecutiveFailures() const { return m_consecutiveFailures; }
    bool hasPendingRetry() const { return m_retryTimer.isActive(); }

private:
    struct Run {
        Completer<void> completion;
        Subscription subscription;
        Timer cap;
    };
    struct Backoff {
        DateTime until;
        int failures = 0;
        QString ipAddressAtFailure;
        DateTime lastSeenAtFailure;
    };

    QCoro::Task<void> runTick();
    QCoro::Task<void> handlePeerNotFound(QString pinnedDeviceId);
    bool isMutuallyPairedNow(const Peer& peer, const QString& projectId);
    QCoro::Task<void> startSync(Peer peer, QString projectId);
    QCoro::Task<void> runAction(Peer peer, QString projectId);
    void onRunEvent(quint64 runId, const Peer& peer, const QString& projectId, const SyncProgress& progress);
    void completeRun(quint64 runId);
    void onSyncProgress(const SyncProgress& progress);
    void scheduleRetry(std::chrono::milliseconds delay);
    void scheduleFailureRetry();
    void schedulePairingGateRetry();
    void recordPeerConnectFailure(const Peer& peer);
    bool isPeerBackedOff(const Peer& peer);
    void notePairingMismatchSignal(const QString& reason, const QString& source);
    QCoro::Task<void> recoverPairingMismatchIfNeeded(QString reason, QString source);
    QCoro::Task<void> recoverPendingDiscoveryIfNeeded();
    QCoro::Task<void> executeDiscoveryRefresh(QString metric, MetricTags tags);
    void clearAllSessionState();
    void countSkip(const QString& reason);
    DateTime now();

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;

    // Every run whose bookkeeping is still held, by run number; the newest is the remembered run.
    std::map<quint64, Run> m_runs;
    quint64 m_nextRunId = 0;
    Timer m_retryTimer;
    int m_consecutiveFailures = 0;
    std::optional<DateTime> m_lastFailureAt;
    std::optional<DateTime> m_lastNoOpAt;
    int m_gateRetryCount = 0;
    std::optional<DateTime> m_gateRetryCooldownUntil;
    int m_pendingDiscoveryStreak = 0;
    std::optional<DateTime> m_discoveryRecoveryCooldownUntil;
    int m_mismatchSignals = 0;
    std::optional<DateTime> m_mismatchRecoveryCooldownUntil;
    bool m_mismatchRecoveryInFlight = false;
    QHash<QString, Backoff> m_backoff;
    // Tasks that outlive the executor find it expired and end.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The reason of a skip as the mismatch bookkeeping knows it ("rejectNotPinnedPeer",
// "rejectRemotePinnedMismatch"), or none when the text names no pairing mismatch.
std::optional<QString> normalizeAutoSyncMismatchReason(const std::optional<QString>& reason);

} // namespace tovrin
