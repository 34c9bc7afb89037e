/*
 * Connects the event sources of discovery to the code that acts on them: mDNS announcements,
 * losses and sightings, inbound WebSocket messages, peer list changes and port changes. setup
 * opens the subscriptions and starts the refresh timers, and cancelAll ends both. Handlers are
 * synchronous and hand their asynchronous work to runDetached, which logs failures. Periodic
 * ticks, warm-up timers and topology changes all end in performRefresh, which lets one refresh run
 * at a time and counts failures in a row on a legacy mDNS stack.
 */
#include "features/lan_discovery/data/services/discovery_subscription_manager_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/identity_probe_message.h"
#include "features/lan_discovery/data/services/ws_payload_reader.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// These names appear only in log lines; setup and cancelAll use the same one for a stream, so its
// start and end can be matched.
constexpr auto kAnnouncementStream = "announcement_stream";
constexpr auto kPeerLostStream = "peer_lost_stream";
constexpr auto kPeerSeenStream = "peer_seen_stream";
constexpr auto kWsCountsStream = "ws_counts_stream";
constexpr auto kPeerChangeStream = "peer_change_stream";
constexpr auto kPortChangeStream = "port_change_stream";

// Logs a stream's error; the subscription stays open.
std::function<void(std::exception_ptr)> logStreamErrorWith(std::shared_ptr<CategorizedLogger> log, QString message) {
    // The closure owns the logger and the text and does not capture the manager, so it does not
    // depend on the manager's lifetime.
    return [log = std::move(log), message = std::move(message)](std::exception_ptr error) {
        log->e(message, Json(nullptr), LogError(error));
    };
}

} // namespace

// m_guard is built from m_log, so m_log has to be declared before it in the class: members are
// initialised in declaration order, whatever the order written here.
DiscoverySubscriptionManagerImpl::DiscoverySubscriptionManagerImpl(
    std::shared_ptr<MdnsService> mdns, std::shared_ptr<WebSocketServerService> server,
    std::shared_ptr<PeerManagerService> registry, std::shared_ptr<PeerChangelogNotifier> notifier,
    std::shared_ptr<DiscoveryAnnouncementManager> announcements, std::shared_ptr<LocalDeviceInfoProvider> provider,
    std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock)
    : m_mdns(std::move(mdns)), m_server(std::move(server)), m_registry(std::move(registry)),
      m_notifier(std::move(notifier)), m_announcements(std::move(announcements)), m_provider(std::move(provider)),
      m_scheduler(std::move(scheduler)), m_clock(std::move(clock)), m_log(AppLogger::category(LogCategory::discovery)),
      m_guard(m_log) {}

DateTime DiscoverySubscriptionManagerImpl::utcNow() const {
    return m_clock->now().toUtc();
}

void DiscoverySubscriptionManagerImpl::logSetUp(const char* name) {
    m_log->d(QStringLiteral("Discovery subscription set up"), Json{{"subscription", name}});
}

// Being noexcept, it can be called from a catch block without a second exception getting out; a
// throw in here would end the process.
void DiscoverySubscriptionManagerImpl::logHandlerFailure(const QString& what, std::exception_ptr error) noexcept {
    m_log->e(QStringLiteral("Discovery subscription handler failed"), Json{{"handler", what}}, LogError(error));
}

void DiscoverySubscriptionManagerImpl::runDetached(QCoro::Task<void> task, const QString& what) {
    // The lambda captures nothing and takes all it needs as parameters. Parameters are moved into
    // the coroutine's frame, while captures would die with this temporary closure at the first
    // suspension. It holds the logger instead of the manager, so a late failure can still be
    // logged after the manager is gone.
    detach(
        [](QCoro::Task<void> inner, std::shared_ptr<CategorizedLogger> log, QString where) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                log->e(QStringLiteral("Discovery subscription handler failed"), Json{{"handler", where}},
                       LogError(std::current_exception()));
            }
        }(std::move(task), m_log, what),
        what);
}

void DiscoverySubscriptionManagerImpl::setup(Stream<DeviceAnnouncement> announcements) {
    // A new setup gives a legacy stack that reached the crash limit another chance; without this
    // the warm-ups below would do nothing.
    m_refreshCrashes = 0;

    m_announcementSubscription = announcements.listen(
        [this](const DeviceAnnouncement& announcement) {
            shielded("announcement",
                     [&] { runDetached(m_registry->updatePeer(announcement), QStringLiteral("announcement")); });
        },
        logStreamErrorWith(m_log, QStringLiteral("Discovery stream error")));
    logSetUp(kAnnouncementStream);

    m_peerLostSubscription = m_mdns->onPeerLost().listen(
        [this](const DeviceId& id) {
            shielded("peer lost", [&] {
                m_log->i(QStringLiteral("Peer lost via mDNS: ") + id.value());
                runDetached(m_registry->handlePeerLostViaMdns(id), QStringLiteral("peer lost"));
            });
        },
        logStreamErrorWith(m_log, QStringLiteral("Peer lost stream error")));
    logSetUp(kPeerLostStream);

    m_peerSeenSubscription = m_mdns->peerSeenStream().listen(
        [this](const QString& peerId) { shielded("peer seen", [&] { onPeerSeen(peerId); }); },
        logStreamErrorWith(m_log, QStringLiteral("Peer seen stream error")));
    logSetUp(kPeerSeenStream);

    // The old timer is dropped before the new one is made, so a repeated setup does not leave two
    // of them ticking.
    m_refreshTimer.reset();
    m_refreshTimer =
        m_scheduler->periodic(kRefreshInterval, [this] { shielded("refresh tick", [this] { onRefreshTick(); }); });
    m_log->d(QStringLiteral("mDNS fallback refresh timer set to 60s"));

    for (const int delay : kWarmUpDelaysSeconds) {
        // The handles are kept in m_extraTimers so that cancelAll can drop the warm-ups that have
        // not fired yet.
        m_extraTimers.push_back(m_scheduler->singleShot(
            std::chrono::seconds(delay), [this, delay] { shielded("warm-up", [this, delay] { onWarmUp(delay); }); }));
    }
    Json delays = Json::array();
    for (const int delay : kWarmUpDelaysSeconds) {
        delays.push_back(delay);
    }
    m_log->d(QStringLiteral("Windows warm-up refreshes scheduled"), Json{{"delaysSeconds", delays}});

    m_peerListSubscription = m_registry->peersStream().listen(
        [this](const QList<Peer>& peers) { shielded("peer list", [&] { onPeerList(peers); }); },
        logStreamErrorWith(m_log, QStringLiteral("Peer change refresh trigger error")));
    logSetUp(kPeerChangeStream);

    m_portSubscription = m_server->onPortChanged().listen(
        [this](const int& port) {
            shielded("port change", [&] { runDetached(onPortChanged(port), QStringLiteral("port change")); });
        },
        logStreamErrorWith(m_log, QStringLiteral("Port change stream error")));
    logSetUp(kPortChangeStream);

    // Ends an earlier message subscription first; with two open, one message would be handled
    // twice.
    cancelSubscription(m_messageSubscription, kWsCountsStream);
    m_messageSubscription = m_server->incomingMessages().listen(
        [this](const IncomingWsMessage& incoming) { shielded("ws message", [&] { onIncoming(incoming); }); },
        logStreamErrorWith(m_log, QStringLiteral("WebSocket message stream error")));
    logSetUp(kWsCountsStream);
}

void DiscoverySubscriptionManagerImpl::onRefreshTick() {
    // Counted before the test, so this tick is included: ticks whose number is a multiple of
    // kBrowseRestartEvery restart the browse, and the others only refresh the resolves.
    ++m_refreshTicks;
    runDetached(performRefresh(m_refreshTicks % kBrowseRestartEvery == 0, false), QStringLiteral("periodic refresh"));
}

void DiscoverySubscriptionManagerImpl::onWarmUp(int delaySeconds) {
    // Warm-ups have timers of their own, which performRefresh does not drop when it stops the
    // periodic one, so the crash limit is checked here as well.
    if (m_refreshCrashes >= kLegacyCrashLimit) {
        return;
    }
    m_log->d(QStringLiteral("Windows warm-up mDNS re-browse (+%1s)").arg(delaySeconds));
    runDetached(performRefresh(true, true), QStringLiteral("warm-up refresh"));
}

QCoro::Task<void> DiscoverySubscriptionManagerImpl::performRefresh(bool browseRestart, bool retryIfBusy) {
    // A refresh that finds another one running is dropped. Only a warm-up asks for a retry, and
    // the retry passes false for retryIfBusy, so it is tried once more and not again and again.
    if (m_refreshInFlight) {
        if (retryIfBusy) {
            m_extraTimers.push_back(m_scheduler->singleShot(kBusyRetry, [this, browseRestart] {
                shielded("warm-up retry", [this, browseRestart] {
                    runDetached(performRefresh(browseRestart, false), QStringLiteral("warm-up refresh retry"));
                });
            }));
        }
        co_return;
    }
    // Set before the first co_await, so a call that comes in while this one waits sees it.
    m_refreshInFlight = true;
    m_log->d(QStringLiteral("mDNS discovery refresh"), Json{{"browseRestart", browseRestart}});
    // The manager can be destroyed during the co_await. The weak pointer tells whether it was, and
    // the local shared pointer keeps the mDNS service alive until its call has ended.
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<MdnsService> mdns = m_mdns;
    std::exception_ptr failure;
    try {
        if (browseRestart) {
            auto restart = mdns->refreshDiscovery(false);
            co_await std::move(restart);
        } else {
            auto resolves = mdns->refreshResolves(QStringLiteral("periodic-refresh"));
            co_await std::move(resolves);
        }
    } catch (...) {
        // Only stored here, because the failure is handled through members, and those may be
        // touched only after the check of alive below.
        failure = std::current_exception();
    }
    if (alive.expired()) {
        co_return;
    }
    // Cleared after success and failure alike; if it stayed set, all later refreshes would be
    // dropped as busy.
    m_refreshInFlight = false;
    if (!failure) {
        // Only a success moves the time, so a failed refresh does not throttle the next request.
        // It also sets the count back to 0: what counts is failures in a row, not in total.
        m_lastRefresh = utcNow();
        m_refreshCrashes = 0;
        co_return;
    }
    // On other stacks a failure is just logged, and the timer goes on trying.
    if (!m_mdns->isLegacyStack()) {
        m_log->e(QStringLiteral("mDNS refresh error"), Json(nullptr), LogError(failure));
        co_return;
    }
    ++m_refreshCrashes;
    m_log->e(QStringLiteral("Legacy mDNS refresh crash #%1").arg(m_refreshCrashes), Json(nullptr), LogError(failure));
    // The timer is tested too, so the warning is logged only when there is a timer to stop.
    // Topology changes can still ask for a refresh afterwards, but the periodic timer comes back
    // only with setup.
    if (m_refreshCrashes >= kLegacyCrashLimit && m_refreshTimer) {
        m_refreshTimer.reset();
        m_log->w(QStringLiteral("Legacy mDNS stack: disabling refresh after repeated crashes"), Json(nullptr));
    }
}

QCoro::Task<void> DiscoverySubscriptionManagerImpl::requestRefresh() {
    // The cast cuts off fractions: 29.9 s count as 29, so a throttle of 30 would still hold.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(utcNow().difference(m_lastRefresh)).count();
    if (seconds >= kRefreshThrottle.count()) {
        // Asks only for a refresh of the resolves, and gives way without a retry if one is already
        // running.
        auto refresh = performRefresh(false, false);
        co_await std::move(refresh);
        co_return;
    }
    m_log->d(QStringLiteral("mDNS refresh throttled (%1s since last)").arg(seconds));
}

void DiscoverySubscriptionManagerImpl::onPeerSeen(const QString& peerId) {
    if (peerId.isEmpty()) {
        return;
    }
    // A peer's first sighting in a window starts from 0, as operator[] inserts a zero for a
    // missing key.
    m_sightings[peerId] += 1;
    const DateTime now = utcNow();
    if (!m_lastSightingSummary) {
        m_lastSightingSummary = now;
    } else if (now.difference(*m_lastSightingSummary) >= kSightingsWindow) {
        // No timer closes the window; the first sighting after it has run out does, and is counted
        // in it. Two sightings of A, then one of B past the end, log A: 2 and B: 1. In a quiet
        // time nothing is logged.
        m_lastSightingSummary = now;
        if (!m_sightings.isEmpty()) {
            Json perPeer = Json::object();
            QStringList ids = m_sightings.keys();
            ids.sort();
            for (const QString& id : ids) {
                // The log gets a pseudonym in place of the peer's id.
                perPeer[logPseudonym(id, QStringLiteral("peer")).toStdString()] = m_sightings.value(id);
            }
            m_log->d(QStringLiteral("Peer sightings"),
                     Json{{"windowSeconds", static_cast<qint64>(kSightingsWindow.count())},
                          {"peers", static_cast<qint64>(m_sightings.size())},
                          {"perPeer", perPeer}});
            m_sightings.clear();
        }
    }
    // Runs for each sighting with an id, whether or not a summary was due.
    runDetached(m_registry->touchLastSeen(DeviceId(peerId)), QStringLiteral("peer seen"));
}

QString DiscoverySubscriptionManagerImpl::topologySignature(const QList<Peer>& peers) {
    QStringList parts;
    parts.reserve(peers.size());
    for (const Peer& peer : peers) {
        // Only id, address and online state count, so a changed name or port does not lead to a
        // refresh. Peers b at Y, offline, and a at X, online, give "a@X#true|b@Y#false".
        parts.append(peer.id.value() + u'@' + peer.ipAddress + u'#' +
                     (isOnlineLike(peer.status) ? QStringLiteral("true") : QStringLiteral("false")));
    }
    // Sorted, so the same peers in another order give the same signature.
    parts.sort();
    return parts.join(u'|');
}

void DiscoverySubscriptionManagerImpl::onPeerList(const QList<Peer>& peers) {
    const QString signature = topologySignature(peers);
    if (m_topologyHash == signature) {
        return;
    }
    // Stored before the request, so one topology asks once, even if the request is then throttled;
    // the periodic tick still comes.
    m_topologyHash = signature;
    runDetached(requestRefresh(), QStringLiteral("peer-list refresh"));
}

QCoro::Task<void> DiscoverySubscriptionManagerImpl::onPortChanged(int port) {
    const std::optional<LocalDeviceInfo> current = m_announcements->currentInfo();
    if (!current) {
        m_log->d(QStringLiteral("Port changed but no current announcement to update"));
        co_return;
    }
    // The announcement already carries this port, so a repeated event causes no publish.
    if (current->wsPort() == port) {
        co_return;
    }
    m_log->i(QStringLiteral("WebSocket port changed \u2014 re-publishing mDNS announcement"),
             Json{{"port", port}, {"previousPort", current->wsPort()}});
    LocalDeviceInfo::Changes changes;
    changes.wsPort = port;
    LocalDeviceInfo updated = current->copyWith(changes);
    // The provider learns the port before the publish, so it knows the new one even if publishing
    // fails.
    m_provider->setPort(port);
    // After the co_await the manager may be gone, so from there on only this local copy is used to
    // log.
    const std::shared_ptr<CategorizedLogger> log = m_log;
    try {
        auto publish = m_announcements->updateAnnouncement(std::move(updated));
        const FailureOr<Unit> result = co_await std::move(publish);
        // A failure can come back as a Left or as an exception; both end in the same log line and
        // neither leaves this task.
        if (result.isLeft()) {
            log->e(QStringLiteral("Failed to re-publish mDNS after port change"), Json(nullptr),
                   LogError(result.left().errorMessage()));
        }
    } catch (...) {
        log->e(QStringLiteral("Failed to re-publish mDNS after port change"), Json(nullptr),
               LogError(std::current_exception()));
    }
}

void DiscoverySubscriptionManagerImpl::onIncoming(const IncomingWsMessage& incoming) {
    // The address the frame arrived from: a push's connection is often closed before it is handled here.
    const std::optional<QString> address =
        incoming.remoteAddress ? incoming.remoteAddress : m_server->remoteAddressOf(incoming.clientId);
    // The order decides: a counts push goes to the notifier and an identity request gets an
    // answer, and neither is noted as contact. What remains goes to noteInboundContact.
    if (incoming.message.type() == QLatin1String("changelog_counts_update")) {
        runDetached(m_notifier->handleIncomingUpdate(incoming.message, address), QStringLiteral("counts push"));
        return;
    }
    if (IdentityProbeMessage::isRequest(incoming.message)) {
        answerIdentity(incoming.clientId);
        return;
    }
    noteInboundContact(incoming.message, address);
}

void DiscoverySubscriptionManagerImpl::answerIdentity(const QString& clientId) {
    // A peer's probe asks who listens here; the answer is what makes the probe evidence of this device.
    const std::optional<LocalDeviceInfo> current = m_announcements->currentInfo();
    if (!current) {
        m_log->d(QStringLiteral("Identity asked before this device announces itself — not answered"));
        return;
    }
    // A probe asks once. A client that keeps asking and never reads would have answers pile up here.
    if (m_identityAnswered.contains(clientId)) {
        m_log->d(QStringLiteral("Identity asked again on the same connection — not answered"),
                 Json{{"clientId", clientId}});
        return;
    }
    // At the limit, the ids of closed connections are dropped. Those still connected stay, so they
    // are not answered a second time.
    if (m_identityAnswered.size() >= kAnsweredConnectionsKept) {
        m_identityAnswered.removeIf([this](const QString& id) { return !m_server->isClientConnected(id); });
    }
    // Entered before sending, so a second request that arrives while the answer is on its way is
    // already refused.
    m_identityAnswered.insert(clientId);
    runDetached(m_server->sendToClient(clientId, IdentityProbeMessage::answer(current->deviceId(), utcNow())),
                QStringLiteral("identity answer"));
}

void DiscoverySubscriptionManagerImpl::noteInboundContact(const WsMessage& message,
                                                          const std::optional<QString>& address) {
    const Json* payload = message.payload();
    // A message without an object as payload cannot name its sender and is ignored.
    if (payload == nullptr || !payload->is_object()) {
        return;
    }
    if (!address) {
        m_log->d(QStringLiteral("Inbound message without a known sender address \u2014 not noted as contact"),
                 Json{{"type", message.type()}});
        return;
    }
    WsPayloadReader reader(*payload);
    std::optional<QString> deviceId = reader.text("device_id");
    // device_id takes precedence; from_device_id is read only when it is absent.
    if (!deviceId) {
        deviceId = reader.text("from_device_id");
    }
    const std::optional<QString> name = reader.text("device_name");
    const std::optional<qint64> port = reader.integer("ws_port", 1, 65535);
    // The reader is asked for its problem once, after the last field, so further reads have to be
    // placed above this line.
    if (m_guard.rejects(QStringLiteral("inbound contact"), reader.problem())) {
        return;
    }
    // A message that names no device is not an error; it just gives no contact to note.
    if (!deviceId || deviceId->isEmpty()) {
        return;
    }
    // The address is brought into its plain form first, so the check and the registry see the same
    // text.
    const QString sender = peer_bounds::plainAddress(*address);
    if (m_guard.rejects(
            QStringLiteral("inbound contact"),
            peer_bounds::firstProblem({peer_bounds::problemWithId(deviceId, QStringLiteral("device id")),
                                       peer_bounds::problemWithAddress(sender, QStringLiteral("address"))}))) {
        return;
    }
    std::optional<QString> cutName;
    if (name) {
        // An overlong name is cut to its bound, while a bad id or address ends the handling: the
        // contact is of use without a full name, but not without those.
        cutName = peer_bounds::boundedName(*name);
    }
    // The range of 1 to 65535 asked for above fits an int, so the narrowing loses nothing.
    const std::optional<int> contactPort = port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
    runDetached(m_registry->notePeerContact(DeviceId(*deviceId), cutName, sender, contactPort, message.type()),
                QStringLiteral("inbound contact"));
}

void DiscoverySubscriptionManagerImpl::cancelSubscription(std::optional<Subscription>& subscription, const char* name) {
    // An empty slot is left alone without a log line, so cancelling twice, or before the first
    // setup, does no harm.
    if (!subscription) {
        return;
    }
    subscription->cancel();
    subscription.reset();
    m_log->d(QStringLiteral("Discovery subscription cancelled"), Json{{"subscription", name}});
}

void DiscoverySubscriptionManagerImpl::cancelAll() {
    if (m_refreshTimer) {
        m_refreshTimer.reset();
        m_log->d(QStringLiteral("Discovery refresh timer cancelled"));
    }
    if (!m_extraTimers.empty()) {
        // This also drops a pending warm-up retry, which performRefresh keeps in the same list. A
        // refresh already in flight is not stopped; it clears m_refreshInFlight itself when it
        // ends.
        m_extraTimers.clear();
        m_log->d(QStringLiteral("Windows warm-up refresh timers cancelled"));
    }
    cancelSubscription(m_announcementSubscription, kAnnouncementStream);
    cancelSubscription(m_peerLostSubscription, kPeerLostStream);
    cancelSubscription(m_peerSeenSubscription, kPeerSeenStream);
    cancelSubscription(m_messageSubscription, kWsCountsStream);
    cancelSubscription(m_peerListSubscription, kPeerChangeStream);
    cancelSubscription(m_portSubscription, kPortChangeStream);
}

} // namespace tovrin
