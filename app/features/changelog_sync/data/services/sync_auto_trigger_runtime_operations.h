#pragma once

#include "core/domain/entities/peer.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class ChangelogDatasource;
class Clock;
class DiscoveryRepository;
class PeerProvider;
class PerPeerSyncMutex;
class PinnedDeviceStorage;
class StalePinDetector;
class SyncAutoTriggerRuntimeSyncExecutor;
class SyncEligibilityChecker;
class SyncMetricsRecorder;
class SyncPinChangedBroadcaster;
class SyncRepository;

// The state behind the automatic trigger: watches the peer list, picks the active pinned device and arms the
// 300 s tick only once that device is seen to pin this one (2 s later, after seeding missing per-peer
// baselines). A pairing that looks lost is finalized after 5 s, and a peer that still does not echo this
// device's pin 5 s after mutual pairing was seen gets the pin again.
class SyncAutoTriggerRuntimeOperations {
public:
    static constexpr std::chrono::milliseconds kTickInterval{300000};
    static constexpr std::chrono::milliseconds kMutualDebounce{2000};
    static constexpr std::chrono::milliseconds kLossGrace{5000};
    static constexpr std::chrono::milliseconds kLossWatchdog{5100};
    static constexpr std::chrono::milliseconds kReconcileDelay{5000};

    struct Dependencies {
        std::shared_ptr<PinnedDeviceStorage> store;
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<ChangelogDatasource> datasource;
        std::shared_ptr<SyncPinChangedBroadcaster> broadcaster;
        std::shared_ptr<SyncMetricsRecorder> metrics;
        std::shared_ptr<PerPeerSyncMutex> mutex;
        std::shared_ptr<SyncRepository> syncRepository;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncAutoTriggerRuntimeOperations(Dependencies dependencies);
    ~SyncAutoTriggerRuntimeOperations();
    SyncAutoTriggerRuntimeOperations(const SyncAutoTriggerRuntimeOperations&) = delete;
    SyncAutoTriggerRuntimeOperations& operator=(const SyncAutoTriggerRuntimeOperations&) = delete;

    void start();
    void stop();
    void setWatchedProjectIdProvider(SyncAutoTriggerService::WatchedProjectIdProvider provider);
    // The period of the tick from the next arming on (end-to-end tests shorten it).
    void setTickInterval(std::chrono::milliseconds interval) { m_tickInterval = interval; }
    std::chrono::milliseconds tickInterval() const { return m_tickInterval; }
    Stream<SyncProgress> onAutoSyncProgress() const { return m_progress.stream(); }

    // For tests and diagnostics.
    bool isPeriodicTimerRunning() const { return m_periodic.isActive(); }
    std::optional<QString> armedPeerId() const { return m_armedPeerId; }
    bool mutualSeen() const { return m_mutualSeen; }
    SyncAutoTriggerRuntimeSyncExecutor& executor() { return *m_executor; }

    // The timeline time of the newest change record of the project held from the peer's change-record ids.
    static QCoro::Task<std::optional<DateTime>> newestHeldTimelineTs(std::shared_ptr<ChangelogDatasource> datasource,
                                                                     QString projectId, QString changelogDeviceId,
                                                                     std::optional<QString> legacyId);

private:
    void onPeersChanged(const QList<Peer>& peers);
    std::optional<QString> selectActivePinnedPeerId(const QList<Peer>& peers,
                                                    const std::optional<QString>& localDeviceId) const;
    std::optional<QString> localDeviceId() const;
    void rearmReset();
    void handleMutualPairingDetected(const QString& pinnedId, const Peer& peer);
    void restartForMutualPairing(const QString& pinnedId, const Peer& peer);
    void schedulePinReconciliation(const QString& pinnedId);
    void firePinReconciliation(const QString& pinnedId);
    void handlePotentialPairingLoss(const QString& pinnedId, const Peer& peer, const QString& localId);
    void firePairingLossWatchdog();
    void finalizePairingLoss(qint64 elapsedMs, const QString& localId, const QString& pinnedId,
                             const std::optional<QString>& remotePinnedId, const QString& source);
    void cancelLossWatch();
    QCoro::Task<void> hydratePerPeerBaselines(QString peerId, Peer peer);

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<SyncProgress> m_progress;
    std::shared_ptr<SyncEligibilityChecker> m_checker;
    std::shared_ptr<StalePinDetector> m_stalePins;
    std::unique_ptr<SyncAutoTriggerRuntimeSyncExecutor> m_executor;

    Subscription m_peerSubscription;
    std::chrono::milliseconds m_tickInterval = kTickInterval;
    Timer m_periodic;
    std::optional<QString> m_armedPeerId;
    bool m_mutualSeen = false;
    std::optional<QString> m_previousPinnedId;
    Timer m_debounce;
    // A debounce that has fired still counts as existing until a reset or stop.
    bool m_debounceExists = false;
    std::optional<DateTime> m_lossFirstSeen;
    Timer m_lossWatchdog;
    Timer m_reconciliation;
    // Hydrations that outlive this object find it expired and end.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
