#pragma once

#include "features/changelog_sync/presentation/state/sync_peer_watcher_service.h"

#include <memory>

namespace tovrin {

class CategorizedLogger;
class DiscoveryRepository;
class PinnedDeviceStorage;
class SyncAutoTriggerService;
class SyncRequestHandler;
class WallClock;

// Watches the peers of the open project without counting unsynced changes yet: it keeps the event
// subscriptions and tells the holder whether the project's pinned peer is paired with this device (ready to
// sync, or pairing still settling). Its idle state always reports no new changes.
class PairingOnlySyncPeerWatcher final : public SyncPeerWatcherService {
public:
    struct Inputs {
        std::shared_ptr<SyncAutoTriggerService> autoTrigger;
        // The discovery holder's current state and the states it publishes.
        std::function<DiscoveryState()> discoveryState;
        Stream<DiscoveryState> discoveryStates;
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<SyncRequestHandler> requestHandler;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<CategorizedLogger> log;
        // The holder's entry for states from the watcher, and its current state.
        std::function<void(SyncState)> emit;
        std::function<SyncState()> currentState;
    };

    explicit PairingOnlySyncPeerWatcher(Inputs inputs);
    ~PairingOnlySyncPeerWatcher() override;

    std::optional<QString> projectId() const override { return m_projectId; }
    void setProjectId(const QString& projectId) override;
    void subscribeToPeers() override;
    void subscribeToIncomingData(SyncSubscriptionManager::OnCompleted onCompleted) override;
    void subscribeToAutoSync(SyncSubscriptionManager::OnCompleted onCompleted, std::function<void()> onDataActivity,
                             std::function<void(const SyncProgress&)> onAutoSyncProgressActivity,
                             std::function<void(const Peer&, const QString&)> recordAutoSyncContext) override;
    void subscribeToPinChanges() override;
    void refreshFromCurrentState() override;
    void invalidateDbUnsyncedSubscription(bool afterSyncCompleted) override;
    void flushPendingIdle() override;
    void markSyncCompleted(const DateTime& at) override;
    std::optional<QString> getCurrentLocalDeviceId() const override;
    std::optional<Peer> findPeerById(const QString& peerId) const override;
    void dispose() override;

    // The idle state of the project for the peers of a discovery state.
    SyncIdle idleFor(const DiscoveryState& state) const;

private:
    // Publishes the idle state when it is due: forced, or while idle is shown.
    void evaluate(const DiscoveryState& state, bool forced);

    Inputs m_in;
    std::optional<QString> m_projectId;
    std::optional<DateTime> m_lastCompletedAt;
    std::unique_ptr<SyncSubscriptionManager> m_subscriptions;
};

} // namespace tovrin
