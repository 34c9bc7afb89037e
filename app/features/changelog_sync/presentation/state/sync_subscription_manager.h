#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/domain/entities/sync_completed_event.h"
#include "features/changelog_sync/presentation/state/sync_state.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class DiscoveryRepository;
class PinnedDeviceStorage;
class SyncAutoTriggerService;
class SyncRequestHandler;
class WallClock;

// The long-lived subscriptions that keep the sync status of the watched project current between user actions:
// the discovery states, changes of the pinned peer, the progress of automatic syncs and a peer syncing against
// this device. It turns them into states of the status holder and into nudges of the peer watcher. Each
// subscribe call replaces the subscription of its kind; `dispose` cancels everything.
class SyncSubscriptionManager {
public:
    // Within this time a pin equal to the last one handled is a duplicate.
    static constexpr std::chrono::milliseconds kPinDuplicateWindow{500};
    // The peer list is refreshed at once at most this often during a burst of pin changes…
    static constexpr std::chrono::seconds kImmediateRefreshSpacing{2};
    // …and again this long after the last change of the burst.
    static constexpr std::chrono::milliseconds kSecondWaveDelay{1200};
    static constexpr std::chrono::seconds kFinalWaveDelay{4};

    using OnCompleted = std::function<void(SyncCompletedEvent, std::optional<QString> peerId)>;

    struct Inputs {
        std::shared_ptr<SyncAutoTriggerService> autoTrigger;
        // The discovery states, as the discovery state holder publishes them.
        Stream<DiscoveryState> discoveryStates;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<SyncRequestHandler> requestHandler;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<CategorizedLogger> log;
        // The holder's publication from the watcher, and its current state.
        std::function<void(SyncState)> publish;
        std::function<SyncState()> currentState;
        // The peer watcher's project, its handler of a discovery state, its recomputations, its re-read of the
        // unsynced count, the idle builder's cache reset, and a peer of the current discovery state by id.
        std::function<std::optional<QString>()> watchedProject;
        std::function<void(const DiscoveryState&)> onDiscoveryState;
        std::function<void()> recompute;
        std::function<void()> forceRecompute;
        std::function<void(bool afterSyncCompleted)> rereadUnsyncedCount;
        std::function<void()> resetRetainedIdleCaches;
        std::function<std::optional<Peer>(const QString& deviceId)> findPeer;
    };

    explicit SyncSubscriptionManager(Inputs inputs);
    ~SyncSubscriptionManager();
    SyncSubscriptionManager(const SyncSubscriptionManager&) = delete;
    SyncSubscriptionManager& operator=(const SyncSubscriptionManager&) = delete;

    void subscribeToPeers();
    void subscribeToPinChanges();
    void subscribeToAutoSync(OnCompleted onCompleted, std::function<void()> onDataActivity,
                             std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
                             std::function<void(const Peer&, const QString& projectId)> recordAutoSyncContext);
    void subscribeToIncomingData(OnCompleted onCompleted);
    void dispose();

    // What the count subscriptions call on data activity; empty before subscribeToAutoSync.
    const std::function<void()>& dataActivity() const { return m_onDataActivity; }
    bool tracksAutoSync() const { return m_autoSyncStartedAt.has_value(); }

private:
    void onPin(const std::optional<QString>& pinned);
    void schedulePinRefreshBurst();
    void onAutoSyncProgress(const SyncProgress& progress);
    void onIncomingStarted(const std::optional<QString>& peerId);
    void onIncomingApplied(qint64 applied, const std::optional<QString>& peerId, const OnCompleted& onCompleted);
    std::optional<QString> pinnedPeerOfWatchedProject() const;
    void refreshPeersInBackground();
    bool showsInProgress() const;

    Inputs m_in;
    Subscription m_discoverySubscription;
    Subscription m_pinChangesSubscription;
    Subscription m_autoSyncSubscription;
    Subscription m_incomingStartedSubscription;
    Subscription m_incomingDataSubscription;
    Timer m_pinRefreshSecondWaveTimer;
    Timer m_pinRefreshFinalWaveTimer;

    OnCompleted m_onAutoCompleted;
    std::function<void()> m_onDataActivity;
    std::function<void(const SyncProgress&)> m_onAutoSyncProgressActivity;
    std::function<void(const Peer&, const QString&)> m_recordAutoSyncContext;

    std::optional<DateTime> m_autoSyncStartedAt;
    std::optional<DateTime> m_lastImmediateRefresh;
    std::optional<QString> m_knownPinnedId;
    std::optional<DateTime> m_lastPinRecompute;
    bool m_bootstrapSeen = false;
};

} // namespace tovrin
