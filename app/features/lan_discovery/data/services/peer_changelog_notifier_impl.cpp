/*
 * Pushes this device's changelog counts to online peers over short-lived WebSocket connections,
 * and hands the counts that peers push here to the registry. notifyPeers picks the eligible peers
 * and starts a detached sendToPeer for each, which tries the peer's addresses in rounds through
 * deliver. Repeated failures first defer a peer and then silence it, and a delivered push clears
 * both. The quit state is shared with the running sends, so stop can end their waits and abort
 * closing sockets, and a send can still finish its bookkeeping after the notifier is gone.
 */
#include "features/lan_discovery/data/services/peer_changelog_notifier_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/network/web_socket_close.h"
#include "features/lan_discovery/data/services/ws_payload_reader.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QWebSocket>

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

using namespace std::chrono_literals;

Json countsPushCountsJson(const ProjectCounts& counts) {
    Json object = Json::object();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

// Each project becomes an object of its own, so the clock of one project p reads {p: {a: 3, b:
// 5}}.
Json countsPushClocksJson(const ProjectVectorClocks& clocks) {
    Json object = Json::object();
    for (auto it = clocks.cbegin(); it != clocks.cend(); ++it) {
        object[it.key().toStdString()] = countsPushCountsJson(it.value());
    }
    return object;
}

// What a received push carries once every field has been checked.
struct CountsPushFields {
    // Every field is optional because a sender may leave it out; the handler itself insists only
    // on the device id and the counts.
    std::optional<QString> deviceId;
    std::optional<ProjectCounts> counts;
    std::optional<qint64> lastChangeAt;
    std::optional<QStringList> projectIds;
    std::optional<QString> pinnedDeviceId;
    std::optional<ProjectCounts> localMaxIndex;
    std::optional<ProjectVectorClocks> vectorClocks;
    std::optional<QString> changelogDeviceId;
    std::optional<int> wsPort;
    std::optional<QString> deviceName;
};

// Reading does not stop at a bad field; the reader holds on to the problem. The result must not be
// used until reader.problem() has been checked, as handleIncomingUpdate does.
CountsPushFields readCountsPush(WsPayloadReader& reader) {
    CountsPushFields push;
    push.deviceId = reader.id("device_id");
    push.counts = reader.counts(reader.field("cl_counts"), QStringLiteral("cl_counts"), false);
    push.lastChangeAt = reader.integer("last_change_at", 0, std::numeric_limits<qint64>::max());
    push.projectIds = reader.projectIds("project_ids");
    push.pinnedDeviceId = reader.id("pinned_device_id");
    push.localMaxIndex = reader.counts(reader.field("cl_lmax"), QStringLiteral("cl_lmax"), true);
    push.vectorClocks = reader.vectorClocks("cl_vclock");
    push.changelogDeviceId = reader.id("cl_dev_id");
    // The accepted range is 1 to 65535, so the narrowing cast cannot lose anything.
    if (auto port = reader.integer("ws_port", 1, 65535)) {
        push.wsPort = static_cast<int>(*port);
    }
    if (auto name = reader.text("device_name")) {
        push.deviceName = peer_bounds::boundedName(*name);
    }
    return push;
}

} // namespace

// The guard and the quit state are built from members, because the parameters have been moved from
// by then. Those members must stay declared before them in the class.
PeerChangelogNotifierImpl::PeerChangelogNotifierImpl(std::shared_ptr<Clock> clock,
                                                     std::shared_ptr<PeerManagerService> registry,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<WallClock> wallClock,
                                                     std::shared_ptr<RetryJitter> jitter,
                                                     std::function<std::shared_ptr<LanDialer>()> makeDialer)
    : m_registry(std::move(registry)), m_clock(std::move(clock)), m_log(AppLogger::category(LogCategory::discovery)),
      m_makeDialer(std::move(makeDialer)), m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)),
      m_jitter(std::move(jitter)), m_guard(m_log), m_quit(std::make_shared<QuitState>(m_scheduler)) {}

Json PeerChangelogNotifierImpl::countsPayload(const LocalDeviceInfo& info) {
    Json payload = Json::object();
    payload["device_id"] = info.deviceId();
    payload["ws_port"] = info.wsPort();
    payload["device_name"] = info.deviceName();
    // The counts and the last change time are always in the payload, as null when unknown, while
    // the optional fields further down are left out entirely when unset.
    payload["cl_counts"] = info.changelogCounts() ? countsPushCountsJson(*info.changelogCounts()) : Json(nullptr);
    payload["last_change_at"] = jsonOrNull(info.lastChangeAt());
    Json projects = Json::array();
    for (const QString& projectId : info.availableProjectIds()) {
        projects.push_back(projectId);
    }
    payload["project_ids"] = std::move(projects);
    if (info.pinnedDeviceId()) {
        payload["pinned_device_id"] = *info.pinnedDeviceId();
    }
    if (info.localMaxIndex()) {
        payload["cl_lmax"] = countsPushCountsJson(*info.localMaxIndex());
    }
    if (info.localMaxIndexVclock()) {
        payload["cl_vclock"] = countsPushClocksJson(*info.localMaxIndexVclock());
    }
    if (info.changelogDeviceId()) {
        payload["cl_dev_id"] = *info.changelogDeviceId();
    }
    return payload;
}

// Spreads retries by a factor between 0.6 and 1.4 for r from 0 to 1: a base of 1000 ms gives 600
// ms at 0, 1000 ms at 0.5 and 1400 ms at 1.
std::chrono::microseconds PeerChangelogNotifierImpl::jitteredDelay(std::chrono::milliseconds base, double r) {
    const double micros = static_cast<double>(std::chrono::microseconds(base).count()) * (0.6 + 0.8 * r);
    return std::chrono::microseconds(std::llround(micros));
}

// Nothing is awaited here, so the task ends once the sends are started, not when they are done.
// The text is built once and shared by all peers of this round.
QCoro::Task<void> PeerChangelogNotifierImpl::notifyPeers(LocalDeviceInfo info) {
    if (m_quit->waits.isStopped()) {
        co_return;
    }
    const QList<Peer> online = m_registry->onlinePeers();
    if (online.isEmpty()) {
        co_return;
    }
    const WsMessage message(QString::fromLatin1(kType), countsPayload(info), m_clock->now());
    const QString text = message.toJson();
    const DateTime now = m_wallClock->now();
    for (const Peer& peer : online) {
        if (!isEligible(peer, now)) {
            continue;
        }
        const QString id = peer.id.value();
        // The attempt is recorded before the send begins, so another call shortly after is held
        // back by the minimum interval. The deferral count is left alone, which lets a run of
        // failures keep adding up across rounds.
        m_deferrals.remove(id);
        m_lastAttempts.insert(id, now);
        // Counted before the coroutine is called, because it may run to its end at once and its
        // scope guard takes the count down again.
        ++m_quit->sendsInFlight;
        detach(sendToPeer(peer, text), QStringLiteral("changelog counts push"));
    }
}

// This is more than a query: when a silence has ended, the peer's failure record is erased here.
// Call it only when a send will follow if it returns true.
bool PeerChangelogNotifierImpl::isEligible(const Peer& peer, const DateTime& now) {
    if (peer.probeUnreachable) {
        return false;
    }
    const QString id = peer.id.value();
    const auto lastAttempt = m_lastAttempts.constFind(id);
    // The interval runs from the last attempt, whether that succeeded or failed. A peer exactly at
    // the interval may be sent to again.
    if (lastAttempt != m_lastAttempts.constEnd() && now.difference(*lastAttempt) < kMinSendInterval) {
        return false;
    }
    const auto silencedAt = m_silencedTimes.constFind(id);
    if (silencedAt != m_silencedTimes.constEnd()) {
        // The silence lasts while the remembered address is still among the peer's addresses and
        // the window is open. Gaining a further address does not end it; losing the remembered one
        // does.
        const bool sameAddress = peer.connectIps().contains(m_silencedAddresses.value(id));
        if (sameAddress && now.difference(*silencedAt) < kSilenceWindow) {
            return false;
        }
        m_silencedAddresses.remove(id);
        m_silencedTimes.remove(id);
        // With the count gone, a peer coming out of silence gets its full number of deferrals
        // again before the next one.
        m_deferralCounts.remove(id);
    }
    // The map holds only the time of the failure; this check is what lets the peer through again
    // once the deferral has passed.
    const auto deferredAt = m_deferrals.constFind(id);
    return deferredAt == m_deferrals.constEnd() || now.difference(*deferredAt) >= kDeferral;
}

// The peer and the text are taken by value because the coroutine outlives the loop that started
// it. The notifier may be destroyed at any wait, so alive is tested after each one before a member
// is used, while the strong copy of the quit state keeps the send count valid.
QCoro::Task<void> PeerChangelogNotifierImpl::sendToPeer(Peer peer, QString text) {
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<QuitState> quit = m_quit;
    const auto counted = qScopeGuard([quit] { --quit->sendsInFlight; });
    const QString id = peer.id.value();
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        for (const QString& address : peer.connectIps()) {
            // Asked before every dial, so a quit during one address prevents the next from being
            // tried.
            if (quit->waits.isStopped()) {
                co_return;
            }
            auto delivery = deliver(wsUrlFor(address, peer.port), text);
            const bool delivered = co_await std::move(delivery);
            if (alive.expired()) {
                co_return;
            }
            if (delivered) {
                forgetFailures(id);
                co_return;
            }
        }
        // There is no pause after the last round. Leaving the loop here leads to the failure note,
        // which a quit then skips.
        if (attempt == kAttempts || quit->waits.isStopped()) {
            break;
        }
        // Round 1 uses entry 0, so the delay table needs at least kAttempts - 1 entries.
        const std::chrono::milliseconds base = kRetryDelays[static_cast<std::size_t>(attempt - 1)];
        m_log->d(QStringLiteral("WebSocket notification failed, retrying"),
                 Json{{"peerId", id}, {"attempt", attempt}, {"backoffMs", static_cast<qint64>(base.count())}});
        // The scheduler counts whole milliseconds: the jittered wait is rounded up to the next one.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(jitteredDelay(base, m_jitter->next()));
        auto pause = quit->waits.delay(wait);
        const WaitOutcome outcome = co_await std::move(pause);
        // A wait ended by the quit returns directly, so the peer is not charged with a failure.
        if (alive.expired() || outcome == WaitOutcome::stopped) {
            co_return;
        }
    }
    // A push cut short by the quit is no failure of the peer's.
    if (!quit->waits.isStopped()) {
        noteFailedPush(peer);
    }
}

// The next failure then starts again at the first deferral. The time of the last attempt is kept,
// so the minimum interval holds after a success too.
void PeerChangelogNotifierImpl::forgetFailures(const QString& peerId) {
    m_deferrals.remove(peerId);
    m_deferralCounts.remove(peerId);
    m_silencedAddresses.remove(peerId);
    m_silencedTimes.remove(peerId);
}

void PeerChangelogNotifierImpl::noteFailedPush(const Peer& peer) {
    const QString id = peer.id.value();
    const int before = m_deferralCounts.value(id, 0);
    const int count = before + 1;
    m_deferralCounts.insert(id, count);
    const DateTime now = m_wallClock->now();
    // The count before this failure decides. If the limit were 3, failures one to three would each
    // defer the peer and the fourth would silence it.
    if (before < kDeferralsBeforeSilence) {
        m_log->d(QStringLiteral("Failed to send counts notification to peer after retries \u2014 scheduling deferred "
                                "retry"),
                 Json{{"peerId", id},
                      {"attempts", kAttempts},
                      {"deferredAttempts", count},
                      {"deferredRetryInSec", static_cast<qint64>(kDeferral.count())}});
        m_deferrals.insert(id, now);
        return;
    }
    // The first address stands for the peer while it is silenced; isEligible looks for it later.
    // The deferral is dropped because the longer silence replaces it.
    m_silencedAddresses.insert(id, peer.connectIps().value(0));
    m_silencedTimes.insert(id, now);
    m_deferrals.remove(id);
    m_log->i(
        QStringLiteral("changelog_counts notification dropped after retries \u2014 silencing until peer IP "
                       "changes or re-arm window elapses"),
        Json{{"peerId", id}, {"deferredAttempts", count}, {"reArmInSec", static_cast<qint64>(kSilenceWindow.count())}});
}

// Built on first use and then shared by all sends. If the factory returns null it is asked again
// next time, and deliver treats the missing dialer as a failed delivery.
std::shared_ptr<LanDialer> PeerChangelogNotifierImpl::dialer() {
    if (!m_dialer) {
        m_dialer = m_makeDialer();
    }
    return m_dialer;
}

QCoro::Task<bool> PeerChangelogNotifierImpl::deliver(QString url, QString text) {
    // Copies of what is needed later are taken before the first wait, because the notifier may be
    // destroyed while this runs and no member is read after that point.
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    const std::shared_ptr<QuitState> quit = m_quit;
    const std::shared_ptr<LanDialer> connector = dialer();
    if (!connector) {
        co_return false;
    }
    std::unique_ptr<QWebSocket> connection;
    try {
        auto connecting = connector->connectWebSocket(url, std::chrono::milliseconds(kConnectTimeout));
        connection = co_await std::move(connecting);
    } catch (...) {
        // Refused, unreachable or timed out: the dialer has already dropped the attempt.
        co_return false;
    }
    if (!connection) {
        co_return false;
    }
    // Ownership passes from the unique_ptr to the scope guard, which deletes through the event
    // loop so that a socket still emitting a signal is not destroyed under it. The QPointer turns
    // null if the socket goes away earlier.
    QPointer<QWebSocket> socket = connection.release();
    const auto release = qScopeGuard([socket] {
        if (socket) {
            socket->deleteLater();
        }
    });
    if (quit->waits.isStopped()) {
        // Connected only after the quit began: nothing more is sent, and nobody waits for a close.
        socket->abort();
        co_return false;
    }
    // True means that the text was handed to a connected socket, not that the peer has read or
    // accepted it.
    const bool sent =
        socket->state() == QAbstractSocket::ConnectedState && socket->sendTextMessage(text) > 0 && socket->isValid();
    // Closed either way; a peer that does not answer the close is cut off after the close wait, or at
    // once when the quit comes meanwhile.
    quit->closing.append(socket);
    // The socket is listed in the quit state for the length of this wait, so stop can abort it
    // instead of letting the quit wait for the close.
    auto closing = closeWebSocketWithin(socket, *scheduler, std::chrono::milliseconds(kCloseWait));
    co_await std::move(closing);
    // Entries whose socket has already been deleted are cleared out along with this one.
    quit->closing.removeIf([&socket](const QPointer<QWebSocket>& held) { return !held || held == socket; });
    // How the close went has no influence on the result, so a peer that is slow to close is not
    // sent the same push twice.
    co_return sent;
}

void PeerChangelogNotifierImpl::stop() {
    if (m_quit->waits.isStopped()) {
        return;
    }
    // Read before the waits are stopped, since sends that resume and end because of it would lower
    // the number reported below.
    const int pending = m_quit->sendsInFlight;
    // Stopped before the aborts, so a send woken by its socket closing already sees the quit and
    // does not dial the next address.
    m_quit->waits.stop();
    // A copy: an abort emits the socket's signals at once.
    const QList<QPointer<QWebSocket>> closing = m_quit->closing;
    for (const QPointer<QWebSocket>& socket : closing) {
        if (socket) {
            socket->abort();
        }
    }
    if (pending > 0) {
        m_log->i(QStringLiteral("Changelog count pushes stopped at quit"), Json{{"pending", pending}});
    }
}

QCoro::Task<void> PeerChangelogNotifierImpl::handleIncomingUpdate(WsMessage message,
                                                                  std::optional<QString> senderAddress) {
    // The pointer leads into message, which is a by-value parameter and so lives as long as the
    // coroutine does.
    const Json* payload = message.payload();
    if (payload == nullptr || !payload->is_object()) {
        co_return;
    }
    WsPayloadReader reader(*payload);
    const CountsPushFields push = readCountsPush(reader);
    // One bad field rejects the whole push, so no part of it reaches the registry.
    if (m_guard.rejects(QStringLiteral("changelog_counts_update"), reader.problem())) {
        co_return;
    }
    // Without a device id there is no peer to update, and without counts there is nothing to say
    // about it.
    if (!push.deviceId || !push.counts) {
        co_return;
    }
    m_log->d(QStringLiteral("Received changelog counts via WebSocket"),
             Json{{"peerId", *push.deviceId},
                  {"cl_counts", countsPushCountsJson(*push.counts)},
                  {"senderAddress", jsonOrNull(senderAddress)},
                  {"port", jsonOrNull(push.wsPort)}});
    // Only a push whose connection names its sender is believed: the registry checks the claimed
    // device against that address.
    if (!senderAddress || !peer_bounds::isValidAddress(peer_bounds::plainAddress(*senderAddress))) {
        m_log->d(QStringLiteral("Changelog counts push without a known sender address \u2014 dropped"),
                 Json{{"peerId", *push.deviceId}});
        co_return;
    }
    const QString address = peer_bounds::plainAddress(*senderAddress);
    const DeviceId id(*push.deviceId);
    // The contact is noted and awaited first, so the registry has dealt with the sender's address
    // and port before it is given the counts.
    auto contact =
        m_registry->notePeerContact(id, push.deviceName, address, push.wsPort, std::nullopt, push.projectIds);
    co_await std::move(contact);
    // The evidence is the address of the connection itself, not anything the payload claims about
    // its sender.
    auto update = m_registry->updatePeerChangelogCounts(id, *push.counts, push.lastChangeAt, push.changelogDeviceId,
                                                        push.localMaxIndex, push.vectorClocks, push.projectIds,
                                                        push.pinnedDeviceId, SenderEvidence::fromAddress(address));
    co_await std::move(update);
}

} // namespace tovrin
