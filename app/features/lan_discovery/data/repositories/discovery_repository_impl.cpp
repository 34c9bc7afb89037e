/*
 * Runs a LAN discovery session: it binds to the LAN, starts the web socket server, announces the
 * device with the port the server got and then browses for peers; cleanup() undoes all of this
 * after a stop or a failed start. While a session runs, one timer checks the server and another
 * compares the announced addresses with the present ones, and both skip their work while
 * m_refreshPaused is set. Peer queries and updates go to the registry, announcement changes to the
 * announcement manager. Timers and listeners hold the object weakly, while tasks that wait keep it
 * alive.
 */
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/discovery_subscription_manager.h"
#include "features/lan_discovery/domain/services/lan_egress_binder.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/peer_changelog_notifier.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

namespace tovrin {

DiscoveryRepositoryImpl::DiscoveryRepositoryImpl(
    std::shared_ptr<MdnsService> mdns, std::shared_ptr<WebSocketServerService> server,
    std::shared_ptr<LanEgressBinder> egressBinder, std::shared_ptr<PeerManagerService> registry,
    std::shared_ptr<LocalDeviceInfoProvider> deviceInfo, std::shared_ptr<PeerChangelogNotifier> notifier,
    std::shared_ptr<DiscoverySubscriptionManager> subscriptions,
    std::shared_ptr<DiscoveryAnnouncementManager> announcements, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<WallClock> wallClock)
    : m_mdns(std::move(mdns)), m_server(std::move(server)), m_egressBinder(std::move(egressBinder)),
      m_registry(std::move(registry)), m_deviceInfo(std::move(deviceInfo)), m_notifier(std::move(notifier)),
      m_subscriptions(std::move(subscriptions)), m_announcements(std::move(announcements)),
      m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)), m_log(AppLogger::discovery()) {}

// Takes the parts in another order than the constructor does, so a new dependency has to be placed
// correctly in both lists.
std::shared_ptr<DiscoveryRepository> createDiscoveryRepository(
    std::shared_ptr<DiscoveryAnnouncementManager> announcements, std::shared_ptr<PeerChangelogNotifier> notifier,
    std::shared_ptr<LanEgressBinder> egressBinder, std::shared_ptr<LocalDeviceInfoProvider> deviceInfo,
    std::shared_ptr<MdnsService> mdns, std::shared_ptr<PeerManagerService> registry,
    std::shared_ptr<DiscoverySubscriptionManager> subscriptions, std::shared_ptr<WebSocketServerService> server,
    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock) {
    // The object must be owned by a shared_ptr, because its methods call shared_from_this(), which
    // throws otherwise.
    return std::make_shared<DiscoveryRepositoryImpl>(std::move(mdns), std::move(server), std::move(egressBinder),
                                                     std::move(registry), std::move(deviceInfo), std::move(notifier),
                                                     std::move(subscriptions), std::move(announcements),
                                                     std::move(scheduler), std::move(wallClock));
}

DateTime DiscoveryRepositoryImpl::nowUtc() const {
    return m_wallClock->now().toUtc();
}

// --- Start and stop ---

QCoro::Task<FailureOr<Stream<QList<Peer>>>> DiscoveryRepositoryImpl::startDiscovery(LocalDeviceInfo info) {
    // Keeps the repository alive over the waits below, even if the caller lets go of it meanwhile.
    const auto self = shared_from_this();
    // A second start changes nothing: the new info is not announced, and the caller gets the
    // registry's peer stream as the first one did.
    if (m_active) {
        m_log->w(QStringLiteral("Discovery already active"));
        co_return Right(m_registry->peersStream());
    }
    QString failure;
    try {
        m_log->i(QStringLiteral("Starting discovery..."));
        auto binding = m_egressBinder->bindToLanNetwork();
        co_await std::move(binding);

        auto starting = m_server->start(kServerPort);
        // The port the server reports may differ from the one asked for. It is the reported port
        // that is stored and announced, so the server has to start before the announcement or
        // peers would be told a port that is not known to be open.
        const int port = co_await std::move(starting);
        m_deviceInfo->setPort(port);
        m_log->d(QStringLiteral("WebSocket server started on port ") + QString::number(port));

        auto announcing = m_announcements->announcePresence(info.copyWith({.wsPort = port}));
        co_await std::move(announcing);
        m_log->d(QStringLiteral("mDNS announcement started"));

        // Browsing starts last of the services, so the server is already up when the first peers
        // are found.
        m_subscriptions->setup(m_mdns->startDiscovery());

        m_fatalEvents.cancel();
        // The subscription is a member, so a shared pointer in its callback would make the
        // repository own itself and never be freed.
        std::weak_ptr<DiscoveryRepositoryImpl> weak = self;
        m_fatalEvents = m_mdns->fatalNetworkEventStream().listen([weak](const Unit&) {
            if (const auto repository = weak.lock()) {
                detach(repository->ensureServerListening(QStringLiteral("mdns-fatal-event")),
                       QStringLiteral("listener check after a fatal mDNS event"));
            }
        });

        // Set only after the steps above have passed; until then the repository counts as stopped,
        // and a step that throws goes to the clean-up instead.
        m_active = true;
        startServerProbeTimer();
        startHeartbeatTimer();
        m_log->i(QStringLiteral("Discovery started successfully"),
                 Json{{"port", static_cast<qint64>(port)}, {"deviceId", info.deviceId()}});
        co_return Right(m_registry->peersStream());
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the handler keeps just the text and
        // the clean-up runs after it.
        failure = describeException(std::current_exception());
        m_log->e(QStringLiteral("Failed to start discovery"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
    }
    try {
        // A start may fail halfway, for example with the server running but the announcement
        // refused, so whatever was begun is taken down again.
        auto cleaning = cleanup();
        co_await std::move(cleaning);
    } catch (...) {
        // The start already failed; a clean-up that fails too must not hide why.
        m_log->e(QStringLiteral("Error stopping discovery"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
    }
    co_return Left(Failure(QStringLiteral("Failed to start discovery: ") + failure));
}

// Does not ask whether discovery is active: a stop without a start runs the same clean-up.
// Exceptions become a Left, so the caller has a result to check and nothing to catch.
QCoro::Task<FailureOr<Unit>> DiscoveryRepositoryImpl::stopDiscovery() {
    const auto self = shared_from_this();
    try {
        m_log->i(QStringLiteral("Stopping discovery..."));
        auto cleaning = cleanup();
        co_await std::move(cleaning);
        m_log->i(QStringLiteral("Discovery stopped"));
        co_return Right(Unit{});
    } catch (...) {
        const QString error = describeException(std::current_exception());
        m_log->e(QStringLiteral("Error stopping discovery"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
        co_return Left(Failure(QStringLiteral("Failed to stop discovery: ") + error));
    }
}

// Holds no shared pointer itself; startDiscovery() and stopDiscovery() do so while they wait for
// it. It also runs on a session that is only partly started, so each step has to cope with
// something that never began.
QCoro::Task<void> DiscoveryRepositoryImpl::cleanup() {
    // Cleared before the first wait, so calls that arrive during the shutdown already see
    // discovery as inactive.
    m_active = false;
    auto releasing = m_egressBinder->release();
    co_await std::move(releasing);
    m_serverProbeTimer.cancel();
    m_heartbeatTimer.cancel();
    m_rerunTimer.cancel();
    m_networkChangeDirty = false;
    m_fatalEvents.cancel();
    m_announcements->clearCurrentInfo();
    // With the announcement gone there is nothing left to republish: callers waiting on it are done.
    m_republishTimer.cancel();
    if (m_republishCompleter) {
        // The completer is copied and the member emptied before complete(), so a waiter that runs
        // on at once does not find the old republish still pending.
        Completer<void> pending = *m_republishCompleter;
        m_republishCompleter.reset();
        pending.complete();
    }
    // Listeners go before the browse they listen to, and the server goes last, once the
    // announcement that names its port has been withdrawn.
    m_subscriptions->cancelAll();
    auto stoppingBrowse = m_mdns->stopDiscovery();
    co_await std::move(stoppingBrowse);
    auto stoppingAdvert = m_mdns->stopAnnouncing();
    co_await std::move(stoppingAdvert);
    auto stoppingServer = m_server->stop();
    co_await std::move(stoppingServer);
}

// --- Periodic self-checks ---

void DiscoveryRepositoryImpl::startServerProbeTimer() {
    std::weak_ptr<DiscoveryRepositoryImpl> weak = shared_from_this();
    m_serverProbeTimer = m_scheduler->periodic(kServerProbeInterval, [weak] {
        const auto repository = weak.lock();
        // A tick is dropped, not queued, while refresh is paused or a listener check is still
        // running, so a slow check does not pile up probes. The listener for fatal mDNS events has
        // no such test and asks for a check even during a pause.
        if (!repository || repository->m_refreshPaused || repository->m_listenerCheck.isRunning()) {
            return;
        }
        detach(repository->ensureServerListening(QStringLiteral("periodic-probe")),
               QStringLiteral("periodic listener probe"));
    });
}

// Unlike the probe timer this one leaves the pause test to heartbeatTick(), which makes it before
// doing any work.
void DiscoveryRepositoryImpl::startHeartbeatTimer() {
    std::weak_ptr<DiscoveryRepositoryImpl> weak = shared_from_this();
    m_heartbeatTimer = m_scheduler->periodic(kHeartbeatInterval, [weak] {
        if (const auto repository = weak.lock()) {
            detach(repository->heartbeatTick(), QStringLiteral("local-address heartbeat"));
        }
    });
}

QCoro::Task<void> DiscoveryRepositoryImpl::heartbeatTick() {
    const auto self = shared_from_this();
    if (m_refreshPaused) {
        co_return;
    }
    try {
        bool drifted = false;
        // Without a current announcement there is nothing to compare, so the tick goes on to the
        // plain republish.
        if (const auto current = m_announcements->currentInfo()) {
            auto reading = m_deviceInfo->getCurrentLocalIps();
            const QStringList ips = co_await std::move(reading);
            // An empty reading does not count as drift: a machine that has no address for a moment
            // republishes instead of forcing a rediscovery. Drift needs at least one address and
            // an announcement that no longer matches the list.
            drifted = !ips.isEmpty() && !advertUnchanged(*current, ips);
        }
        if (drifted) {
            m_log->i(QStringLiteral("Heartbeat: local IP set drifted — forcing rediscovery"));
            auto forcing = forceRediscovery();
            co_await std::move(forcing);
        } else {
            auto republishing = republishNow();
            co_await std::move(republishing);
        }
    } catch (...) {
        // The timer detaches this task, so no caller would see the exception. It ends here, and
        // the next tick tries again.
        m_log->e(QStringLiteral("Local-address heartbeat failed"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
    }
}

// --- Suspend mode ---

QCoro::Task<void> DiscoveryRepositoryImpl::pauseDiscoveryRefresh() {
    // A pause outside a session is ignored, not remembered: a later start does not begin paused
    // because of it.
    if (!m_active || m_refreshPaused) {
        co_return;
    }
    // The flag is all that changes. Both timers keep ticking and return early, so resuming needs
    // no timer to be set up again.
    m_refreshPaused = true;
    m_log->i(
        QStringLiteral("Discovery refresh paused (suspend mode activated)"),
        Json{{"suspends", "drift-heartbeat, ws-server-self-probe, force-rediscovery"},
             {"keepsRunning", "mDNS browse subscription, periodic browse refresh, peer prune, reachability probing"}});
}

QCoro::Task<void> DiscoveryRepositoryImpl::resumeDiscoveryRefresh() {
    const auto self = shared_from_this();
    if (!m_active || !m_refreshPaused) {
        co_return;
    }
    // Cleared before the first wait, so ticks that fall between the peer updates below do their
    // work again.
    m_refreshPaused = false;
    // The loops use this copy, because the registry may change while touchLastSeen() is awaited.
    const QList<Peer> snapshot = m_registry->allPeers();
    qint64 rebaselined = 0;
    for (const Peer& peer : snapshot) {
        // Counts the peers about to be touched: with five in the registry and three online or the
        // like, the log says 3 of 5. It is written before the updates, so it does not prove that
        // they succeeded.
        rebaselined += isOnlineLike(peer.status) ? 1 : 0;
    }
    m_log->i(QStringLiteral("Discovery refresh resumed (suspend mode deactivated)"),
             Json{{"peersRebaselined", rebaselined},
                  {"peersInRegistry", static_cast<qint64>(snapshot.size())},
                  {"next", "browse refresh"}});
    try {
        for (const Peer& peer : snapshot) {
            // The peers counted as online get a new last-seen time, so the silence of the pause is
            // not held against them. The others are left alone, or they would look freshly seen.
            // An exception ends the loop and leaves the remaining peers with their old times.
            if (isOnlineLike(peer.status)) {
                auto touching = m_registry->touchLastSeen(peer.id);
                co_await std::move(touching);
            }
        }
    } catch (...) {
        // The refresh below still runs: it is what brings the peers back after a suspend.
        m_log->e(QStringLiteral("Rebaselining peers after suspend failed"), Json::object(),
                 LogError(std::current_exception(), currentStackTrace()));
    }
    auto refreshing = refreshPeerDiscovery();
    co_await std::move(refreshing);
}

// --- Peers and announcement forwards ---

std::optional<QString> DiscoveryRepositoryImpl::localAnnouncementId() const {
    // Empty before the first announcement and again after cleanup(), which clears the info it is
    // read from.
    const auto current = m_announcements->currentInfo();
    return current ? std::optional<QString>(current->deviceId()) : std::nullopt;
}

std::optional<LocalDeviceInfo> DiscoveryRepositoryImpl::currentAnnouncement() const {
    return m_announcements->currentInfo();
}

QList<Peer> DiscoveryRepositoryImpl::currentPeers() const {
    return m_registry->allPeers();
}

// Reads what the registry holds at this moment, without searching or waiting, and has no failure
// of its own to report.
QCoro::Task<FailureOr<QList<Peer>>> DiscoveryRepositoryImpl::getDiscoveredPeers() {
    co_return Right(m_registry->allPeers());
}

QCoro::Task<FailureOr<QList<Peer>>> DiscoveryRepositoryImpl::getPeersWithProject(QString projectId) {
    co_return Right(m_registry->getPeersWithProject(projectId));
}

// Not a coroutine: the manager's task goes straight to the caller, so this call does not keep the
// repository alive while it runs. Unlike the four forwards after it, it does not pass on whether
// discovery is active.
QCoro::Task<FailureOr<Unit>> DiscoveryRepositoryImpl::updateAnnouncement(LocalDeviceInfo info) {
    return m_announcements->updateAnnouncement(std::move(info));
}

QCoro::Task<void> DiscoveryRepositoryImpl::refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) {
    // m_active is read when the call is made; a stop that comes while the task is running does not
    // change the value the manager was given.
    return m_announcements->refreshAnnouncementWithPinnedDeviceId(std::move(deviceId), m_active);
}

QCoro::Task<void> DiscoveryRepositoryImpl::refreshAnnouncementWithInviteCode(std::optional<QString> inviteCode) {
    return m_announcements->refreshAnnouncementWithInviteCode(std::move(inviteCode), m_active);
}

QCoro::Task<void> DiscoveryRepositoryImpl::removeProjectFromAnnouncement(QString projectId) {
    return m_announcements->removeProjectFromAnnouncement(std::move(projectId), m_active);
}

QCoro::Task<void> DiscoveryRepositoryImpl::applyShareCompletionBatch(QString projectId,
                                                                     std::optional<QString> requestedPin) {
    return m_announcements->applyShareCompletionBatch(std::move(projectId), m_active, std::move(requestedPin));
}

QCoro::Task<void> DiscoveryRepositoryImpl::updatePeerPinnedDeviceId(QString peerId,
                                                                    std::optional<QString> pinnedDeviceId,
                                                                    SenderEvidence sender) {
    // The plain string becomes a DeviceId at this border, and the sender's evidence goes along
    // unjudged: what to do with it is left to the registry.
    return m_registry->updatePeerPinnedDeviceId(DeviceId(std::move(peerId)), std::move(pinnedDeviceId),
                                                std::move(sender));
}

QCoro::Task<void> DiscoveryRepositoryImpl::updatePeerRemotePinnedForProject(QString peerId, QString projectId,
                                                                            std::optional<QString> pinnedDeviceId,
                                                                            SenderEvidence sender) {
    return m_registry->updatePeerRemotePinnedForProject(DeviceId(std::move(peerId)), std::move(projectId),
                                                        std::move(pinnedDeviceId), std::move(sender));
}

QCoro::Task<bool> DiscoveryRepositoryImpl::acceptsSender(QString peerId, SenderEvidence sender, QString operation) {
    return m_registry->acceptsSender(DeviceId(std::move(peerId)), std::move(sender), std::move(operation));
}

void DiscoveryRepositoryImpl::markPeerAddressVerified(QString peerId, QString address) {
    m_registry->markPeerAddressVerified(DeviceId(std::move(peerId)), std::move(address));
}

QCoro::Task<void> DiscoveryRepositoryImpl::notifyPeersOfMetadataUpdate() {
    const auto self = shared_from_this();
    // A copy of the info, so it stays valid for the notifier even if a stop clears the
    // announcement during the wait.
    const auto current = m_announcements->currentInfo();
    // With discovery stopped or nothing announced there is no metadata to tell, and the call ends
    // quietly, without an error.
    if (!m_active || !current) {
        co_return;
    }
    auto notifying = m_notifier->notifyPeers(*current);
    co_await std::move(notifying);
}

} // namespace tovrin
