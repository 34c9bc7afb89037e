#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/discovery_subscription_manager.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/peer_changelog_notifier.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// Wires running discovery together: the back-end's announcements, sightings and losses and every frame
// that reaches this device's WebSocket server feed the peer registry; the browse is kept fresh by a
// periodic refresh (every fifth a browse restart), warm-up re-browses in the first two minutes and a
// refresh when the shape of the peer list changes (at most once per 15 s); a new server port is
// re-published. Lives for the whole run; setup and cancelAll bracket each discovery run.
class DiscoverySubscriptionManagerImpl final : public DiscoverySubscriptionManager {
public:
    static constexpr std::chrono::seconds kRefreshInterval{60};
    static constexpr int kBrowseRestartEvery = 5;
    static constexpr std::array<int, 6> kWarmUpDelaysSeconds{3, 8, 20, 40, 75, 120};
    static constexpr std::chrono::seconds kBusyRetry{5};
    static constexpr std::chrono::seconds kRefreshThrottle{15};
    static constexpr std::chrono::seconds kSightingsWindow{60};
    // Consecutive failed refreshes of the legacy stack that switch the refresh off for the run.
    static constexpr int kLegacyCrashLimit = 2;
    // Connections remembered as answered before those since closed are forgotten.
    static constexpr qsizetype kAnsweredConnectionsKept = 64;

    DiscoverySubscriptionManagerImpl(std::shared_ptr<MdnsService> mdns, std::shared_ptr<WebSocketServerService> server,
                                     std::shared_ptr<PeerManagerService> registry,
                                     std::shared_ptr<PeerChangelogNotifier> notifier,
                                     std::shared_ptr<DiscoveryAnnouncementManager> announcements,
                                     std::shared_ptr<LocalDeviceInfoProvider> provider,
                                     std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock);

    void setup(Stream<DeviceAnnouncement> announcements) override;
    void cancelAll() override;

    // A resolve refresh, unless the last one ended less than 15 whole seconds ago.
    QCoro::Task<void> requestRefresh();

    // The shape of a peer list: ids, addresses and whether each is online-like, sorted.
    static QString topologySignature(const QList<Peer>& peers);

private:
    QCoro::Task<void> performRefresh(bool browseRestart, bool retryIfBusy);
    void onRefreshTick();
    void onWarmUp(int delaySeconds);
    void onPeerSeen(const QString& peerId);
    void onPeerList(const QList<Peer>& peers);
    void onIncoming(const IncomingWsMessage& incoming);
    // Answers a peer's "identify" on the connection it came on, with this device's id, once per connection.
    void answerIdentity(const QString& clientId);
    void noteInboundContact(const WsMessage& message, const std::optional<QString>& address);
    QCoro::Task<void> onPortChanged(int port);
    void cancelSubscription(std::optional<Subscription>& subscription, const char* name);
    void logSetUp(const char* name);
    // Runs a task to its end without a caller; what it throws is logged, never passed on.
    void runDetached(QCoro::Task<void> task, const QString& what);
    // Runs a stream listener's or a timer's body; what it throws is logged, never passed on.
    template <typename F>
    void shielded(const char* what, F&& body) noexcept {
        try {
            body();
        } catch (...) {
            logHandlerFailure(QString::fromLatin1(what), std::current_exception());
        }
    }
    void logHandlerFailure(const QString& what, std::exception_ptr error) noexcept;
    DateTime utcNow() const;

    std::shared_ptr<MdnsService> m_mdns;
    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<PeerManagerService> m_registry;
    std::shared_ptr<PeerChangelogNotifier> m_notifier;
    std::shared_ptr<DiscoveryAnnouncementManager> m_announcements;
    std::shared_ptr<LocalDeviceInfoProvider> m_provider;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<Subscription> m_announcementSubscription;
    std::optional<Subscription> m_peerLostSubscription;
    std::optional<Subscription> m_peerSeenSubscription;
    std::optional<Subscription> m_messageSubscription;
    std::optional<Subscription> m_peerListSubscription;
    std::optional<Subscription> m_portSubscription;
    std::optional<Timer> m_refreshTimer;
    std::vector<Timer> m_extraTimers;
    bool m_refreshInFlight = false;
    DateTime m_lastRefresh = DateTime::fromMicrosecondsSinceEpoch(0, true);
    int m_refreshCrashes = 0;
    QHash<QString, int> m_sightings;
    std::optional<DateTime> m_lastSightingSummary;
    std::optional<QString> m_topologyHash;
    int m_refreshTicks = 0;
    // The connections whose "identify" was answered.
    QSet<QString> m_identityAnswered;
    PeerInputGuard m_guard;
    // Refreshes and re-publishes run on after the caller; they stop once the manager is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
