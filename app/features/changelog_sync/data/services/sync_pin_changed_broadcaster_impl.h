#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class DeviceIdentityService;
class PeerProvider;
class PinChangedOutgoingSender;
class PinSignalLink;
class PinnedDeviceIdProvider;

// Sends "pin_changed" for every change of this device's pins: to the clients of this device's server and
// over short outgoing connections to the newly and the previously pinned device, queueing for timed
// redelivery what those two cannot take now; and gives every new client a snapshot of all pins.
//
// Requests for one project (or for the global pin) within 250 ms of each other merge into one message;
// requests for different projects never do, so each project's pin travels in its own message. For the
// same reason a recent-send check and a queued delivery are per target and project.
class SyncPinChangedBroadcasterImpl final : public SyncPinChangedBroadcaster,
                                            public std::enable_shared_from_this<SyncPinChangedBroadcasterImpl> {
public:
    static constexpr std::chrono::milliseconds kCoalesceDelay{250};
    static constexpr std::chrono::milliseconds kDedupWindow{3000};
    static constexpr int kCircuitThreshold = 2;
    static constexpr int kAddressCacheSize = 20;
    static constexpr int kOutgoingAttempts = 2;
    static constexpr std::chrono::milliseconds kRedeliveryInterval{30000};
    static constexpr std::chrono::minutes kRedeliveryTtl{30};
    static constexpr int kMaxRedeliveryAttempts = 20;
    static constexpr std::chrono::milliseconds kRefreshAfterFailureGap{15000};
    static constexpr std::chrono::milliseconds kSnapshotDelay{250};
    static constexpr std::chrono::milliseconds kSnapshotSummaryWindow{60000};

    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<DeviceIdentityService> identity;
        std::shared_ptr<PinSignalLink> link;
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<PinChangedOutgoingSender> sender;
        std::shared_ptr<PinnedDeviceIdProvider> pins;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<CategorizedLogger> log; // the sync category when empty
    };

    // Build through createSyncPinChangedBroadcaster: the work it starts keeps the broadcaster alive
    // through a shared pointer.
    explicit SyncPinChangedBroadcasterImpl(Dependencies dependencies);
    ~SyncPinChangedBroadcasterImpl() override;

    QCoro::Task<void> broadcastPinChanged(std::optional<QString> newPinnedDeviceId,
                                          std::optional<QString> projectId = std::nullopt,
                                          std::optional<QString> previousPinnedDeviceId = std::nullopt,
                                          bool bypassDedup = false) override;

    // What waits for redelivery, per target: for tests and diagnostics.
    int pendingDeliveryCount() const { return static_cast<int>(m_deliveries.size()); }
    int redeliveryAttemptsFor(const QString& targetId, const std::optional<QString>& projectId) const;
    bool redeliveryTimerRunning() const { return m_redeliveryTimer.isActive(); }
    qint64 currentSeq() const { return m_seq; }

private:
    struct PendingSlot {
        std::optional<QString> projectId;
        std::optional<QString> newPinnedDeviceId;
        std::optional<QString> previousPinnedDeviceId;
        bool bypassDedup = false;
        Completer<void> done;
    };
    struct PendingDelivery {
        QString targetId;
        std::optional<QString> projectId;
        WsMessage message;
        DateTime firstQueuedAt;
        int attempts = 0;
    };
    struct CachedAddress {
        QString targetId;
        QString ip;
        int port = 0;
    };

    void subscribe();
    void drainFlush();
    static QCoro::Task<void> runFlushes(std::shared_ptr<SyncPinChangedBroadcasterImpl> self, QList<PendingSlot> slots);
    QCoro::Task<void> flushBroadcast(PendingSlot slot);
    QCoro::Task<void> republishQuietly();
    QCoro::Task<std::optional<Peer>> resolvePeer(QString targetId);
    // Asks discovery to look again before a target is resolved once more; a failure is only logged.
    QCoro::Task<void> refreshDiscoveryBeforeRetry(QString targetId);
    QCoro::Task<bool> sendToPeerAddresses(Peer peer, WsMessage message);
    void cacheAddress(const QString& targetId, const Peer& peer);
    std::optional<CachedAddress> cachedAddress(const QString& targetId) const;
    void enqueuePendingDelivery(const QString& targetId, const std::optional<QString>& projectId,
                                const WsMessage& message);
    PendingDelivery* findDelivery(const QString& targetId, const std::optional<QString>& projectId);
    void removeDelivery(const QString& targetId, const std::optional<QString>& projectId);
    void probeDiscoveryAfterOutgoingFailure(const QString& peerAddress, const QString& targetId, const QString& route);
    static QCoro::Task<void> drainPendingDeliveries(std::shared_ptr<SyncPinChangedBroadcasterImpl> self);
    QCoro::Task<void> drainOnce();
    void onPeersChanged(const QList<Peer>& peers);
    static QCoro::Task<void> sendSnapshots(std::shared_ptr<SyncPinChangedBroadcasterImpl> self, QString clientId);
    void noteSnapshotSent(const QString& clientId, int perProjectCount, const std::optional<QString>& globalPin);
    std::optional<qint64> serverPort() const;

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;

    QList<PendingSlot> m_pending;
    std::optional<QString> m_lastRequestedProject;
    Timer m_coalesceTimer;
    bool m_flushInFlight = false;
    qint64 m_seq = 0;

    QList<CachedAddress> m_addressCache;
    QHash<QString, DateTime> m_lastAttempt;
    QHash<QString, int> m_consecutiveFailures;
    QList<PendingDelivery> m_deliveries;
    Timer m_redeliveryTimer;
    bool m_drainInFlight = false;
    bool m_drainAgain = false;
    std::optional<DateTime> m_lastFailureRefresh;
    QSet<QString> m_lastPeerIds;

    int m_snapshotSends = 0;
    std::optional<DateTime> m_lastSnapshotSummary;

    Subscription m_clientConnectedSubscription;
    Subscription m_peersSubscription;
};

std::shared_ptr<SyncPinChangedBroadcaster>
createSyncPinChangedBroadcaster(SyncPinChangedBroadcasterImpl::Dependencies dependencies);

} // namespace tovrin
