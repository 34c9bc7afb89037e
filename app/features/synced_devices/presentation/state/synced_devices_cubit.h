#pragma once

#include "core/domain/entities/peer.h"
#include "core/presentation/state/cubit.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"
#include "features/synced_devices/domain/entities/synced_devices_notification.h"
#include "features/synced_devices/domain/services/synced_devices_auto_unpair_detector.h"
#include "features/synced_devices/presentation/state/synced_devices_state.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class DiscoveryRepository;
class LocalNetworkGateTelemetry;
class LocalNetworkPermissionState;
class PairMessageDispatcher;
class PairNotificationBus;
class PairResponseHandler;
class PairRevokedHandler;
class PinChangedHandler;
class PinStateProbeService;
class PinnedDeviceStorage;
class SecureRandom;
class SyncSessionKeyStore;
class SyncedDevicesOperationHandler;
class TaggedLogger;
class WallClock;
struct PairResponseEvent;
struct PairRevokedEvent;
struct PinChangedEvent;

// The state holder of the paired-devices screen, one per shown screen, for one project or (none) for
// the whole device. It turns discovery's peer list into the devices shown, keeps the device this device
// pins, the auto-sync switch and the device an operation runs for, carries out the user's pair, unpair
// and auto-sync actions, sends pair requests and follows the answers, revocations and pin changes of
// peers, and decides automatic unpairings through its own detector. One-off notices go out on
// `notifications` and on the application-wide bus.
class SyncedDevicesCubit final : public Cubit<SyncedDevicesState> {
public:
    // Between two pairing operations.
    static constexpr qint64 kOperationGapUs = 3000000;
    // After a pairing, peers' pin changes do not unpair.
    static constexpr qint64 kPairCooldownUs = 5000000;
    static constexpr std::chrono::milliseconds kDiscoveryCoalesce{250};
    static constexpr std::chrono::milliseconds kDiscoveryBurstFlush{600};
    static constexpr std::chrono::milliseconds kPinCoalesce{250};
    static constexpr std::chrono::milliseconds kPendingWatchdog{60000};
    static constexpr std::chrono::milliseconds kPairRequestTimeout{60000};
    // A pin change older than the last local pin by more than this is stale.
    static constexpr qint64 kPinChangeTsToleranceMs = 5000;
    static constexpr const char* kSurface = "devices";

    struct Deps {
        std::shared_ptr<Cubit<DiscoveryState>> discovery;
        std::shared_ptr<DiscoveryRepository> discoveryRepository;
        std::shared_ptr<LocalNetworkGateTelemetry> gateTelemetry;
        std::shared_ptr<LocalNetworkPermissionState> permissionState;
        std::shared_ptr<SyncedDevicesOperationHandler> operations;
        // Asked each time a pair request is sent; null while no dispatcher is registered.
        std::function<std::shared_ptr<PairMessageDispatcher>()> dispatcher;
        std::shared_ptr<PairNotificationBus> bus;
        std::shared_ptr<PairResponseHandler> pairResponses;  // may be null
        std::shared_ptr<PairRevokedHandler> pairRevocations; // may be null
        std::shared_ptr<PinChangedHandler> pinChanges;
        std::shared_ptr<PinStateProbeService> probe;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<SyncSessionKeyStore> keys; // may be null
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
        std::shared_ptr<SecureRandom> random;
    };

    SyncedDevicesCubit(std::optional<QString> projectId, Deps deps);
    ~SyncedDevicesCubit() override;

    const std::optional<QString>& projectId() const { return m_projectId; }

    // Loads the first state and follows discovery, pin changes, answers and revocations. Only the
    // first call does anything.
    QCoro::Task<void> init();
    Stream<SyncedDevicesNotification> notifications() const { return m_notifications.stream(); }
    // The user's pull-to-refresh.
    QCoro::Task<void> refreshPeerList();
    // The screen's periodic refresh.
    QCoro::Task<void> autoRefreshPeers();
    // Pins a device directly, without a request; the project defaults to the holder's. A failure is
    // passed on after the shown pairing is put back to what the store holds.
    QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId = std::nullopt);
    QCoro::Task<void> unpairDevice();
    QCoro::Task<void> toggleAutoSync(bool enabled);
    // Asks the peer to pair; pins directly when no dispatcher is registered or no project is shared.
    QCoro::Task<void> requestPair(Peer peer);
    // Ends the holder: subscriptions, timers and pending requests go; nothing is emitted after it.
    QCoro::Task<void> close();

private:
    struct LoadedChanges {
        std::optional<QList<Peer>> peers;
        std::optional<QString> pairedDeviceId;
        bool clearPairedDevice = false;
        std::optional<QString> localDeviceId;
        std::optional<bool> isAutoSyncEnabled;
        std::optional<QString> pendingDeviceId;
        bool clearPendingDevice = false;
    };

    struct PendingOutgoingPairRequest {
        QString peerId;
        QString peerName;
        QString projectId;
        std::shared_ptr<Timer> timeoutTimer;
    };

    // Wall-clock times of the last pairing and of the last operation of either kind.
    struct OperationTiming {
        std::optional<DateTime> lastPairAt;
        std::optional<DateTime> lastOperationAt;
    };

    QList<Peer> extractPeers(const DiscoveryState& state);
    std::optional<QString> announcedLocalDeviceId() const;
    std::optional<QString> currentPin() const;

    void emitLoaded(const LoadedChanges& changes);
    void updateLoaded(const LoadedChanges& changes);
    void onPendingWatchdog();
    void notify(const SyncedDevicesNotification& notification);

    void onDiscoveryState(const DiscoveryState& state);
    QCoro::Task<void> autoUnpairFromDiscovery(QList<Peer> peers, std::optional<QString> localDeviceId);
    QCoro::Task<void> autoUnpairAfterPinChange(QString peerId, std::optional<QString> project, bool peerAlreadyKnows,
                                               QList<Peer> peers, std::optional<QString> localId, bool autoSyncEnabled);
    void flushDiscovery();
    void probeNewlyOnline(const QList<Peer>& peers, const std::optional<QString>& localDeviceId);
    void onPermissionChanged();

    QString newPairRequestId();
    void onPairRequestTimedOut(const QString& requestId);
    void onPairResponse(const PairResponseEvent& event);
    void storePairKey(const PendingOutgoingPairRequest& request, const PairResponseEvent& event);
    QCoro::Task<void> pairAfterAcceptance(QString peerId, QString projectId, QString peerName);
    QCoro::Task<void> onPairRevoked(PairRevokedEvent event);
    QCoro::Task<void> onPinChanged(PinChangedEvent event);
    QList<Peer> applyPinChange(const QList<Peer>& peers, const PinChangedEvent& event,
                               const std::optional<QString>& localDeviceId) const;
    void schedulePinEmission(QList<Peer> peers);
    void flushPinEmission();
    void dropPendingPinEmission();
    // After a failed pairing operation: shows the pin the store actually holds.
    void showStoredPairing();
    QString peerNameOf(const QString& peerId) const;

    bool isWithinOperationRateLimit() const;
    bool isWithinPairCooldown() const;
    std::optional<qint64> elapsedMsSince(const std::optional<DateTime>& time) const;

    void logTransitions(const SyncedDevicesLoaded* previous, const SyncedDevicesLoaded& next);
    void logSnapshot(const SyncedDevicesLoaded& next);

    std::optional<QString> m_projectId;
    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    SyncedDevicesAutoUnpairDetector m_detector;
    StreamController<SyncedDevicesNotification> m_notifications;

    bool m_initialised = false;
    Subscription m_permissionSubscription;
    Subscription m_discoverySubscription;
    Subscription m_pinSubscription;
    Subscription m_revokedSubscription;
    Subscription m_responseSubscription;
    OperationTiming m_timing;
    Timer m_pendingWatchdog;
    QSet<QString> m_onlineAtLastFlush;

    std::optional<DiscoveryState> m_stashedDiscovery;
    Timer m_discoveryTimer;
    std::optional<DateTime> m_burstStartedAt;

    std::optional<QList<Peer>> m_pendingPinPeers;
    Timer m_pinTimer;
    QHash<QString, PendingOutgoingPairRequest> m_pendingRequests;
    QSet<QString> m_reportedOldBuildPeers;

    int m_rawPeerCount = 0;
    QStringList m_hiddenReasons;
    std::optional<QString> m_lastSnapshotSignature;
    std::optional<DateTime> m_lastSnapshotAt;
    std::optional<DateTime> m_lastSkipLogAt;
};

} // namespace tovrin
