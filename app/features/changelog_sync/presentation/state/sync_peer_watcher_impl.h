#pragma once

#include "features/changelog_sync/presentation/state/sync_peer_watcher_service.h"

#include <chrono>
#include <memory>

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class DiscoveryRepository;
class PinnedDeviceStorage;
class SyncAutoTriggerService;
class SyncIdleStateBuilder;
class SyncPeerCountSubscriptions;
class SyncPeerEvaluator;
class SyncRequestHandler;
class WallClock;

// Watches the peers of the open project. Whenever the discovery state, a pin, a finished sync or one of the
// counting inputs changes, it runs the pairing gate over every listed peer, points the count subscriptions at
// the peer that may sync (else the pinned one), and, when anything relevant changed since its last
// evaluation, hands the result to the idle-state builder. Nothing is evaluated while a sync runs.
class SyncPeerWatcherImpl final : public SyncPeerWatcherService {
public:
    // The same gate refusal is logged at most this often.
    static constexpr std::chrono::seconds kGateRejectionLogInterval{8};

    struct Inputs {
        std::shared_ptr<SyncAutoTriggerService> autoTrigger;
        std::shared_ptr<ChangelogDatasource> changelogs;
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

    explicit SyncPeerWatcherImpl(Inputs inputs);
    ~SyncPeerWatcherImpl() override;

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

    // One evaluation of a discovery state.
    void onDiscoveryChanged(const DiscoveryState& state);
    // Starts a refresh of the peer list without waiting for it.
    void refreshPeerDiscovery();

    // For tests: what the last evaluation handed on was keyed by, and the parts it owns.
    std::optional<QString> lastRecomputeSignature() const { return m_lastRecomputeSignature; }
    SyncPeerCountSubscriptions& counts() { return *m_counts; }
    SyncIdleStateBuilder& builder() { return *m_builder; }

private:
    void forceImmediateRecompute();
    // An entry from a subscription or timer: a failure is logged and the shown state stays.
    void guarded(const QString& what, const std::function<void()>& step);

    Inputs m_in;
    std::optional<QString> m_projectId;
    bool m_forced = false;
    std::optional<QString> m_lastRecomputeSignature;
    std::optional<QString> m_lastGateRejectionSignature;
    std::optional<DateTime> m_lastGateRejectionLogAt;
    std::unique_ptr<SyncPeerCountSubscriptions> m_counts;
    std::unique_ptr<SyncPeerEvaluator> m_evaluator;
    std::unique_ptr<SyncIdleStateBuilder> m_builder;
    std::unique_ptr<SyncSubscriptionManager> m_subscriptions;
    bool m_disposed = false;
};

} // namespace tovrin
