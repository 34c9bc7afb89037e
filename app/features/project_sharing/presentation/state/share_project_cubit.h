#pragma once

#include "core/domain/entities/firewall_rule_status.h"
#include "core/presentation/state/base_cubit_impl.h"
#include "core/util/date_time.h"
#include "core/util/single_flight.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/share_project_completion_handler.h"
#include "features/project_sharing/presentation/state/share_project_event_handler.h"
#include "features/project_sharing/presentation/state/share_project_state.h"
#include "features/project_sharing/presentation/state/share_project_timer_mixin.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tovrin {

class AppLifecycleManager;
class GenerateQrPayload;
class InboundContactMonitor;
class ListenForJoiner;
class LocalNetworkGateTelemetry;
class LocalNetworkPermissionState;
class NativeNetworkDiagnosticsService;
class OpenAppSettings;
class PeerProvider;
class Scheduler;
class ShareSyncCompletionService;
class StopSharing;
class TaggedLogger;
class WallClock;

// The state holder of the owner's share dialog, one per opening. It asks the owner session for an
// offer and follows its transfer events, counts the offer down and renews it when it expires, watches
// whether other devices can reach this device at all (the firewall, and silence while peers are
// visible) and offers a repair, and finishes a transfer that completes while it listens. Closing it does
// not stop sharing: the owner session keeps the offer until its own expiry; only a renewal stops it.
class ShareProjectCubit final : public BaseCubitImpl<ShareProjectState> {
    Q_OBJECT
public:
    // The sync server's port range, as the firewall rule covers it.
    static constexpr int kFirewallStartPort = 8765;
    static constexpr int kFirewallEndPort = 8775;
    // Nothing arrived from other devices this long while peers were visible: inbound looks blocked.
    static constexpr DateTime::Duration kInboundSilenceThreshold{120LL * 1000 * 1000};
    // An inbound contact this shortly before the offer (or a repair) still proves inbound works.
    static constexpr DateTime::Duration kInboundProofSlack{60LL * 1000 * 1000};
    static constexpr const char* kSurface = "share";

    struct Deps {
        std::shared_ptr<GenerateQrPayload> generateQrPayload;
        std::shared_ptr<ListenForJoiner> listenForJoiner;
        std::shared_ptr<StopSharing> stopSharing;
        std::shared_ptr<ShareSyncCompletionService> completion;
        std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics;
        std::shared_ptr<PeerProvider> peerProvider;
        std::shared_ptr<InboundContactMonitor> inboundContacts;
        std::shared_ptr<AppLifecycleManager> lifecycle;
        std::shared_ptr<LocalNetworkPermissionState> permissionState;
        std::shared_ptr<LocalNetworkGateTelemetry> gateTelemetry;
        std::shared_ptr<OpenAppSettings> openAppSettings;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
    };

    explicit ShareProjectCubit(Deps deps, QObject* parent = nullptr);
    ~ShareProjectCubit() override;

    // Makes an offer and listens for joiners of it; completes once the offer is shown or generation failed.
    QCoro::Task<void> startSharing(QString ownerDeviceId, QString ownerDeviceName, QString userId, QString projectId,
                                   QString projectName);
    // Stops the owner session and starts again with the same values; a call while one runs joins it.
    QCoro::Task<void> regenerate();
    // Stops the owner session and drops every timer and subscription; back to ShareProjectInitial.
    QCoro::Task<void> stopSharing();
    // The warning panel's action: the system settings for a local-network denial, else the repair.
    QCoro::Task<void> resolveLocalBlock();
    // Tries to open the inbound path; ignored while a repair runs. A failure is passed on.
    QCoro::Task<void> repairInboundReachability();
    void applyFirewallStatus(const FirewallRuleStatus& status);
    // True only when no cause is set, inbound is not proven, a peer is visible and the offer has been
    // shown for at least 120 s.
    static bool shouldFlagInboundSilence(bool alreadyFlagged, bool inboundProven, int peerCount,
                                         DateTime::Duration timeShown);
    // The firewall lets other devices in: it is off, or the rule is there and nothing blocks inbound.
    static bool isInboundOpen(const FirewallRuleStatus& status);
    // Releases everything and closes the holder; the owner session goes on by itself.
    void close();

    bool isRepairInFlight() const { return m_repairInFlight; }

private:
    struct StartValues {
        QString projectId;
        QString projectName;
        QString ownerDeviceId;
        QString ownerDeviceName;
        QString userId;
    };
    struct BlockState {
        std::optional<LocalBlockCause> cause;
        bool canRepair = true;
        QStringList rules;
    };

    QCoro::Task<void> generateAndListen();
    QCoro::Task<void> runRegeneration();
    void onGenerationFailed(const QString& message);
    void onOfferReady(const QrPayload& offer);
    void startListening(const QrPayload& offer);
    void subscribeToSuspension();
    void registerPermissionListener();
    void cleanup();

    void onCountdownTick();
    void onOfferExpired();
    void evaluateSilence(const QrPayload& offer, const DateTime& now);
    void reemitReady();
    void clearBlockState() { m_block = BlockState{}; }

    void handleEvent(const InitialSyncEvent& event);
    void onEventStreamError(std::exception_ptr error);
    QCoro::Task<void> runCompletion(SyncCompleteEvent event);
    QCoro::Task<void> probeReachability();
    QCoro::Task<void> runRepair();
    void onPermissionChanged();
    void onResumedAfterSuspension();

    QString resolvedJoinerName() const;

    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    ShareProjectEventHandler m_eventHandler;
    ShareProjectCompletionHandler m_completionHandler;
    ShareProjectTimerMixin m_timers;

    StartValues m_start;
    std::optional<QrPayload> m_offer;
    std::optional<QString> m_joinerId;
    std::optional<QString> m_joinerName;
    BlockState m_block;
    std::optional<DateTime> m_repairedAt;
    bool m_inboundProven = false;
    bool m_repairInFlight = false;
    bool m_restorePending = false;
    bool m_restoredShown = false;
    SingleFlight<void> m_regeneration;

    Subscription m_eventSubscription;
    Subscription m_suspensionSubscription;
    Subscription m_permissionSubscription;
};

} // namespace tovrin
