/*
 * Keeps this device announced on the local network, and its list of peers current, while addresses
 * and the server socket change. Network-change, rediscovery, listener and peer-refresh calls check
 * m_active first, then join a run in flight, are dropped or deferred, or start a run through a
 * SingleFlight member. Network-change runs and forced rediscovery can both lead into
 * reannounceAndReprobe, which registers the advert, refreshes the browse and re-probes the peers,
 * in that order. They share m_lastReannounce, so one can spare the other a repeated registration.
 * An instance must be owned by a shared_ptr, because the repairs and timers call shared_from_this.
 */
#pragma once

#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/single_flight.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class DiscoveryAnnouncementManager;
class DiscoverySubscriptionManager;
class LanEgressBinder;
class LocalDeviceInfoProvider;
class MdnsService;
class PeerChangelogNotifier;
class WallClock;
class WebSocketServerService;

// Runs LAN discovery for the whole application: brings the WebSocket server, the announcement, the
// browse and the subscriptions up in order (and all of them down again), and keeps them healthy with
// single-flight repairs. Every network-change signal ends in one run at a time, no sooner than 1.5 s
// after the previous one, with later signals folded into one re-run.
class DiscoveryRepositoryImpl final : public DiscoveryRepository,
                                      public std::enable_shared_from_this<DiscoveryRepositoryImpl> {
public:
    static constexpr int kServerPort = 8765;
    // Counted from the end of the previous run, not its start, so a slow run still leaves a full
    // gap: after a run that ends at 10.0 s the next may begin at 11.5 s.
    static constexpr std::chrono::milliseconds kNetworkChangeWindow{1500};
    // Also counted from the end of the last refresh. A call 500 ms later is dropped, one at
    // exactly 750 ms runs.
    static constexpr std::chrono::milliseconds kPeerRefreshWindow{750};
    static constexpr std::chrono::seconds kThrottleLogSpacing{60};
    static constexpr std::chrono::milliseconds kRepublishDebounce{300};
    static constexpr std::chrono::seconds kServerProbeInterval{60};
    static constexpr std::chrono::seconds kHeartbeatInterval{60};
    // An announcement 119 s old still counts as recent, one of exactly 120 s does not.
    static constexpr std::chrono::seconds kReannounceMemory{120};

    DiscoveryRepositoryImpl(std::shared_ptr<MdnsService> mdns, std::shared_ptr<WebSocketServerService> server,
                            std::shared_ptr<LanEgressBinder> egressBinder, std::shared_ptr<PeerManagerService> registry,
                            std::shared_ptr<LocalDeviceInfoProvider> deviceInfo,
                            std::shared_ptr<PeerChangelogNotifier> notifier,
                            std::shared_ptr<DiscoverySubscriptionManager> subscriptions,
                            std::shared_ptr<DiscoveryAnnouncementManager> announcements,
                            std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock);

    QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo info) override;
    QCoro::Task<FailureOr<Unit>> stopDiscovery() override;
    bool isDiscoveryStarted() const override { return m_active; }

    QCoro::Task<void> pauseDiscoveryRefresh() override;
    QCoro::Task<void> resumeDiscoveryRefresh() override;
    QCoro::Task<void> ensureServerListening(QString reason) override;
    QCoro::Task<void> handleNetworkChanged() override;
    QCoro::Task<void> forceRediscovery() override;
    QCoro::Task<void> refreshPeerDiscovery() override;
    QCoro::Task<void> republishNow() override;
    QCoro::Task<void> notifyPeersOfMetadataUpdate() override;

    Stream<Unit> localNetworkChangedStream() const override { return m_localNetworkChanged.stream(); }

    std::optional<QString> localAnnouncementId() const override;
    std::optional<LocalDeviceInfo> currentAnnouncement() const override;
    QList<Peer> currentPeers() const override;
    QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() override;
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString projectId) override;

    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override;
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) override;
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> inviteCode) override;
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) override;
    QCoro::Task<void> applyShareCompletionBatch(QString projectId, std::optional<QString> requestedPin) override;

    QCoro::Task<void> updatePeerPinnedDeviceId(QString peerId, std::optional<QString> pinnedDeviceId,
                                               SenderEvidence sender) override;
    QCoro::Task<void> updatePeerRemotePinnedForProject(QString peerId, QString projectId,
                                                       std::optional<QString> pinnedDeviceId,
                                                       SenderEvidence sender) override;
    QCoro::Task<bool> acceptsSender(QString peerId, SenderEvidence sender, QString operation) override;
    void markPeerAddressVerified(QString peerId, QString address) override;

    // The advertised addresses are exactly the current ones: same primary, same candidates in order.
    static bool advertUnchanged(const LocalDeviceInfo& current, const QStringList& currentIps);

private:
    QCoro::Task<void> cleanup();
    void startServerProbeTimer();
    void startHeartbeatTimer();
    QCoro::Task<void> heartbeatTick();

    // One run passes through three layers: the first clears the pending state and enters the
    // single flight, the second records the end and plans a re-run, the third does the repair
    // itself.
    QCoro::Task<void> startNetworkChangeRun();
    QCoro::Task<void> networkChangeRunWithCompletion();
    QCoro::Task<void> runNetworkChange();
    void scheduleDirtyNetworkChangeRerun(std::chrono::milliseconds delay);
    QCoro::Task<void> rerunDeferredNetworkChange();

    QCoro::Task<void> runForcedRediscovery();
    QCoro::Task<void> checkServerListening(QString reason);
    QCoro::Task<void> runPeerRefresh();
    // Takes the completer as an argument because the member has already been emptied for the next
    // burst by then.
    QCoro::Task<void> publishPendingRepublish(Completer<void> completer);
    // skipReannounce leaves out the registration alone; the browse refresh and the peer re-probe
    // still run.
    QCoro::Task<void> reannounceAndReprobe(LocalDeviceInfo info, bool isNetworkSwitch, bool skipReannounce);

    bool reannouncedRecently() const;
    // The anti-churn rule shared by network-change runs and forced rediscovery: an unchanged advert is
    // registered again only on a back-end that needs it, and not twice within two minutes.
    bool skipsOwnReregistration(const LocalDeviceInfo& current, const QStringList& currentIps) const;
    DateTime nowUtc() const;

    std::shared_ptr<MdnsService> m_mdns;
    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<LanEgressBinder> m_egressBinder;
    std::shared_ptr<PeerManagerService> m_registry;
    std::shared_ptr<LocalDeviceInfoProvider> m_deviceInfo;
    std::shared_ptr<PeerChangelogNotifier> m_notifier;
    std::shared_ptr<DiscoverySubscriptionManager> m_subscriptions;
    std::shared_ptr<DiscoveryAnnouncementManager> m_announcements;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;

    // While this is false the repairs return a task with nothing to do. The deferred re-run tests
    // it again, since discovery can stop while its timer waits.
    bool m_active = false;
    // While this is set, forceRediscovery drops the call and keeps no note of it.
    bool m_refreshPaused = false;
    SingleFlight<void> m_peerRefresh;
    // Set when a refresh ends, whether or not it failed, so failing refreshes are throttled too.
    std::optional<DateTime> m_lastPeerRefresh;
    std::optional<DateTime> m_lastThrottleLog;
    int m_skipsSinceLastLog = 0;
    SingleFlight<void> m_networkChange;
    Subscription m_fatalEvents;
    // Empty until a first run has ended, which lets the first signal start a run at once.
    std::optional<DateTime> m_lastNetworkChangeEnd;
    // A network-change run fires this when the primary address differs; a change among the other
    // candidates alone stays silent.
    StreamController<Unit> m_localNetworkChanged;
    SingleFlight<void> m_forceRediscovery;
    std::optional<DateTime> m_lastReannounce;
    Timer m_republishTimer;
    // One result shared by all callers of a burst. It is present while the debounce timer is
    // pending and emptied when that timer fires.
    std::optional<Completer<void>> m_republishCompleter;
    Timer m_serverProbeTimer;
    SingleFlight<void> m_listenerCheck;
    Timer m_heartbeatTimer;
    // Marks a signal that arrived during a run or inside the window and still needs a run of its
    // own.
    bool m_networkChangeDirty = false;
    // Holds at most one planned re-run, since planning a new one cancels the old one first.
    Timer m_rerunTimer;
};

// The repository over its collaborators, in the order the registration hands them in.
std::shared_ptr<DiscoveryRepository> createDiscoveryRepository(
    std::shared_ptr<DiscoveryAnnouncementManager> announcements, std::shared_ptr<PeerChangelogNotifier> notifier,
    std::shared_ptr<LanEgressBinder> egressBinder, std::shared_ptr<LocalDeviceInfoProvider> deviceInfo,
    std::shared_ptr<MdnsService> mdns, std::shared_ptr<PeerManagerService> registry,
    std::shared_ptr<DiscoverySubscriptionManager> subscriptions, std::shared_ptr<WebSocketServerService> server,
    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock);

} // namespace tovrin
