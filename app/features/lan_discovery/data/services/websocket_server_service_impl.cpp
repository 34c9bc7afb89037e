/*
 * Runs the WebSocket server that peers connect to, on the first port of a range that can be bound.
 * An accepted TCP connection waits in m_pending until QWebSocketServer has upgraded it; onUpgraded
 * then matches it with its socket, and admit makes it a client in m_clients with an id, timers and
 * a read allowance. Messages leave through m_incoming, while pings are answered here. Byte counts
 * per client limit what it can make the server buffer in either direction. handleDisconnect clears
 * what is kept for a client in one go. Qt signal handlers that call into the service hang on
 * m_context, so deleting it silences them.
 */
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"

#include "core/infrastructure/app/open_file_limit.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/network_traffic_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/lan_discovery/data/network/tcp_acceptor.h"
#include "features/lan_discovery/data/network/web_socket_close.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QWebSocketCorsAuthenticator>

#include <algorithm>

namespace tovrin {

namespace {

const QString kWsTag = QStringLiteral("WebSocketServer");
// Reasons given to handleDisconnect and written to the log. kRemoteClose also steers it: only a
// client that left by itself can count as a short one-shot push.
const QString kRemoteClose = QStringLiteral("remote-close");
const QString kStreamError = QStringLiteral("stream-error");
const QString kOversizedFrame = QString::fromLatin1(kWsOversizedFrameReason);
const QString kKeepAliveTimeout = QStringLiteral("keepalive-timeout");
const QString kIdleMadeRoom = QStringLiteral("idle-made-room");
const QString kParseLimit = QStringLiteral("parse-limit");
const QString kLeftUnread = QStringLiteral("left-unread");

Json wsOptionalText(const std::optional<QString>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// One remote, one key: an IPv4 address mapped into IPv6 counts as itself.
QString wsAddressKey(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace

// m_upgrader does not listen itself: m_listener takes the connections and onTcpConnection feeds
// them to it, so that the limits apply before an upgrade begins. The handlers are connected with
// m_context as receiver, which ties them to that object's life.
WebSocketServerServiceImpl::WebSocketServerServiceImpl(std::shared_ptr<Clock> clock,
                                                       std::shared_ptr<WallClock> wallClock,
                                                       std::shared_ptr<Scheduler> scheduler,
                                                       std::shared_ptr<IdGenerator> ids, WebSocketServerConfig config)
    : m_clock(std::move(clock)), m_wallClock(std::move(wallClock)), m_scheduler(std::move(scheduler)),
      m_ids(std::move(ids)), m_config(std::move(config)), m_log(AppLogger::network()),
      m_upgrader(std::make_unique<QWebSocketServer>(QStringLiteral("Tovrin"), QWebSocketServer::NonSecureMode)),
      m_context(std::make_unique<QObject>()) {
    // Our own upgrade time-out runs on the scheduler; Qt's stays as a later backstop.
    m_upgrader->setHandshakeTimeout(std::chrono::milliseconds(kUpgradeTimeout) * 3);
    QObject::connect(m_upgrader.get(), &QWebSocketServer::newConnection, m_context.get(),
                     [this] { runGuarded(QStringLiteral("WebSocket upgrade"), [this] { onUpgraded(); }); });
    // Kept because the reason arrives apart from the socket's end: onTcpConnection clears the text
    // before it starts an upgrade, and its queued end handler reads it.
    QObject::connect(m_upgrader.get(), &QWebSocketServer::serverError, m_context.get(),
                     [this](QWebSocketProtocol::CloseCode) { m_lastUpgradeError = m_upgrader->errorString(); });
    // A browser names the page that opens a WebSocket; peers never do. Refused with 403.
    QObject::connect(m_upgrader.get(), &QWebSocketServer::originAuthenticationRequired, m_context.get(),
                     [this](QWebSocketCorsAuthenticator* authenticator) {
                         if (authenticator->origin().isEmpty()) {
                             return;
                         }
                         authenticator->setAllowed(false);
                         logW(QStringLiteral("WebSocket upgrade refused — the request came from a web page"),
                              Json{{"origin", authenticator->origin().left(200)}});
                     });
}

// The order matters. With m_context gone, aborting a socket below no longer calls back into a
// service that is being taken apart. The sockets are deleted directly instead of by deleteLater,
// so their end does not depend on the event loop running again; the QPointer test skips those
// already deleted.
WebSocketServerServiceImpl::~WebSocketServerServiceImpl() {
    m_context.reset();
    m_acceptor.reset();
    m_parseWaiters.clear();
    m_keepAlive.clear();
    m_pingTimers.clear();
    for (auto& pending : m_pending) {
        if (pending->socket) {
            pending->socket->abort();
            delete pending->socket.data();
        }
    }
    m_pending.clear();
    for (auto& client : m_clients) {
        if (client.socket) {
            client.socket->abort();
            delete client.socket.data();
        }
    }
    m_clients.clear();
}

void WebSocketServerServiceImpl::logD(const QString& message, const Json& data) const {
    m_log->d(message, data, kWsTag);
}
void WebSocketServerServiceImpl::logI(const QString& message, const Json& data) const {
    m_log->i(message, data, kWsTag);
}
void WebSocketServerServiceImpl::logW(const QString& message, const Json& data, const LogError& error) const {
    m_log->w(message, data, error, kWsTag);
}
void WebSocketServerServiceImpl::logE(const QString& message, const Json& data, const LogError& error) const {
    m_log->e(message, data, error, kWsTag);
}

// Binds the first port of the range that can be had and returns it: if the first is busy and the
// second is not, m_port becomes the second. A running server returns its port unchanged. Throws
// when no port of the range can be bound, and also when the process can get no socket, since
// trying further ports would not help then.
QCoro::Task<int> WebSocketServerServiceImpl::start(int requestedPort) {
    if (m_running) {
        if (*m_port != m_config.firstPort) {
            logD(QStringLiteral("WebSocket server already running on port %1 (requested %2) — returning existing")
                     .arg(*m_port)
                     .arg(m_config.firstPort),
                 nullptr);
        }
        co_return *m_port;
    }
    // Every caller asks for the first port; the scan always begins there.
    Q_UNUSED(requestedPort);
    for (int candidate = m_config.firstPort; candidate <= m_config.lastPort; ++candidate) {
        auto listener = std::make_unique<QTcpServer>();
        if (!listener->listen(m_config.listenAddress, static_cast<quint16>(candidate))) {
            if (listener->serverError() == QAbstractSocket::SocketResourceError) {
                // No port is busy: there is no socket to be had at all.
                throw WebSocketServerException(
                    QStringLiteral("The WebSocket server cannot listen: %1").arg(OpenFileLimit::describeShortage()));
            }
            logD(QStringLiteral("Port %1 busy: %2").arg(candidate).arg(listener->errorString()), nullptr);
            continue;
        }
        // Members are set only for a listener that is bound. A failed candidate is destroyed at
        // the end of its loop turn, so the service stays stopped if none succeeds.
        m_listener = std::move(listener);
        m_port = candidate;
        m_running = true;
        break;
    }
    if (!m_running) {
        throw WebSocketServerException(QStringLiteral("Could not find available port in range %1-%2")
                                           .arg(m_config.firstPort)
                                           .arg(m_config.lastPort));
    }
    logI(QStringLiteral("WebSocket server started"), Json{{"port", *m_port}});
    TcpAcceptor::Handlers handlers;
    handlers.accepted = [this](QTcpSocket* tcp) {
        runGuarded(QStringLiteral("WebSocket accept"), [this, tcp] { onTcpConnection(tcp); });
    };
    handlers.outOfResources = [this](const QString& shortage) { onAcceptShortage(shortage); };
    handlers.failed = [this](const QString& error) { logE(QStringLiteral("Server error"), nullptr, LogError(error)); };
    // The acceptor works on a reference to the listener, so it has to be reset before m_listener,
    // as stop does. The port is announced only after the acceptor is in place.
    m_acceptor = std::make_unique<TcpAcceptor>(*m_listener, m_scheduler, kAcceptPause, std::move(handlers));
    m_portChanged.add(*m_port);
    co_return *m_port;
}

// Decides whether a new TCP connection may wait for its upgrade. A refused socket is aborted and
// deleted on the spot and counted for the summary. The overall limit is tested before the one per
// address, so a connection that is over both counts under waitingFull.
void WebSocketServerServiceImpl::onTcpConnection(QTcpSocket* tcp) {
    const QString address = wsAddressKey(tcp->peerAddress());
    if (static_cast<int>(m_pending.size()) >= kMaxPendingUpgrades) {
        tcp->abort();
        delete tcp;
        noteRefusal(&RefusalTally::waitingFull, address);
        return;
    }
    const auto waitingFromAddress = std::count_if(
        m_pending.begin(), m_pending.end(), [&address](const auto& entry) { return entry->remoteAddress == address; });
    if (waitingFromAddress >= kMaxPendingPerAddress) {
        tcp->abort();
        delete tcp;
        noteRefusal(&RefusalTally::waitingPerAddress, address);
        return;
    }
    // A request line and headers; nothing more is read before the upgrade.
    tcp->setReadBufferSize(kUpgradeRequestLimit);
    auto pending = std::make_unique<PendingUpgrade>();
    // The handlers can keep this pointer because the entry lives on the heap: m_pending may move
    // its unique_ptrs about, but not what they point to. Whoever removes the entry must cut the
    // handlers before it is freed, since the readyRead one writes through raw.
    PendingUpgrade* raw = pending.get();
    raw->socket = tcp;
    raw->remoteAddress = address;
    raw->remotePort = tcp->peerPort();
    QObject::connect(tcp, &QTcpSocket::readyRead, m_context.get(), [raw] { raw->sawRequest = true; });
    // Queued: a refused upgrade reports its reason before the socket's end is looked at. Qt deletes
    // the socket of a refused upgrade itself, hence destroyed too.
    const auto ended = [this, raw] {
        runGuarded(QStringLiteral("WebSocket upgrade end"), [this, raw] {
            onPendingEnded(raw, m_lastUpgradeError.isEmpty() ? QStringLiteral("connection closed before upgrade")
                                                             : m_lastUpgradeError);
        });
    };
    QObject::connect(tcp, &QTcpSocket::disconnected, m_context.get(), ended, Qt::QueuedConnection);
    QObject::connect(tcp, &QObject::destroyed, m_context.get(), ended, Qt::QueuedConnection);
    raw->timeout = m_scheduler->singleShot(kUpgradeTimeout, [this, raw] {
        raw->sawRequest = true; // a connection held open without upgrading is worth a line
        onPendingEnded(raw, QStringLiteral("upgrade timed out"));
    });
    // Stored before the upgrader sees the socket, so that onUpgraded and the end handlers can find
    // the entry. Clearing the last error keeps the reason of an earlier refusal from being
    // reported for this connection.
    m_pending.push_back(std::move(pending));
    m_lastUpgradeError.clear();
    m_upgrader->handleConnection(tcp);
}

// Counts each shortage but writes at most one line per kSummaryEveryMs; the number in a line
// covers what came since the line before. lastAt is refreshed even when nothing is logged, because
// acceptShortRecently relies on it. Time differences count microseconds, hence the division by
// 1000.
void WebSocketServerServiceImpl::onAcceptShortage(const QString& shortage) {
    // Nothing is wrong with the listener: it takes connections again after the pause.
    ++m_acceptShortages.times;
    const DateTime now = nowUtc();
    m_acceptShortages.lastAt = now;
    if (m_acceptShortages.lastLoggedAt &&
        now.difference(*m_acceptShortages.lastLoggedAt).count() / 1000 < kSummaryEveryMs) {
        return;
    }
    logW(QStringLiteral("Accepting a connection failed — %1; accepting again in a moment").arg(shortage),
         Json{{"times", m_acceptShortages.times},
              {"pauseMs", static_cast<qint64>(std::chrono::milliseconds(kAcceptPause).count())},
              {"port", m_port ? Json(*m_port) : Json(nullptr)}});
    m_acceptShortages.times = 0;
    m_acceptShortages.lastLoggedAt = now;
}

// Lets probeListening tell a paused listener from a dead one. False as long as there has been no
// shortage at all.
bool WebSocketServerServiceImpl::acceptShortRecently() const {
    return m_acceptShortages.lastAt && nowUtc().difference(*m_acceptShortages.lastAt).count() / 1000 < kSummaryEveryMs;
}

// counter points to the field of the tally for the limit that was hit, so one method serves them
// all. The first refusal is logged at once, later ones add up until kSummaryEveryMs has passed
// since the last summary, and stop writes what remains.
void WebSocketServerServiceImpl::noteRefusal(int RefusalTally::*counter, const QString& address) {
    ++(m_refusals.*counter);
    m_refusals.lastAddress = address;
    const DateTime now = nowUtc();
    if (!m_refusals.lastLoggedAt || now.difference(*m_refusals.lastLoggedAt).count() / 1000 >= kSummaryEveryMs) {
        writeRefusalSummary();
    }
}

void WebSocketServerServiceImpl::writeRefusalSummary() {
    if (m_refusals.total() == 0) {
        return;
    }
    logW(QStringLiteral("Connections closed over the server's limits"),
         Json{{"waitingFull", m_refusals.waitingFull},
              {"waitingPerAddress", m_refusals.waitingPerAddress},
              {"clientsPerAddress", m_refusals.clientsPerAddress},
              {"lastRemoteAddress", m_refusals.lastAddress},
              {"maxWaiting", kMaxPendingUpgrades},
              {"maxWaitingPerAddress", kMaxPendingPerAddress},
              {"maxClientsPerAddress", kMaxClientsPerAddress}});
    // Resetting the tally also clears lastLoggedAt, which would make the very next refusal log at
    // once. The time is therefore taken first and put back afterwards.
    const std::optional<DateTime> loggedAt = nowUtc();
    m_refusals = RefusalTally{};
    m_refusals.lastLoggedAt = loggedAt;
}

// Can be called more than once for the same entry: by the lost connection, by the destroyed socket
// or by the time-out, and a queued call may come after the entry has gone. So the pointer is only
// compared with the stored ones here, and followed once it has been found.
void WebSocketServerServiceImpl::onPendingEnded(PendingUpgrade* pending, const QString& error) {
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                    [pending](const auto& entry) { return entry.get() == pending; });
    if (found == m_pending.end()) {
        return;
    }
    // A bare TCP connect (the listener self-probe) sent no request: not a failure. A peer's probe upgrades.
    if (pending->sawRequest) {
        logW(QStringLiteral("WebSocket upgrade failed"),
             Json{{"error", error}, {"remoteAddress", pending->remoteAddress}});
    }
    dropPending(pending);
}

void WebSocketServerServiceImpl::dropPending(PendingUpgrade* pending) {
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                    [pending](const auto& entry) { return entry.get() == pending; });
    if (found == m_pending.end()) {
        return;
    }
    // The entry leaves m_pending first but lives on until the method returns, so its handlers can
    // be cut before it is freed. They are cut before abort too, as that would otherwise report an
    // end already dealt with.
    std::unique_ptr<PendingUpgrade> entry = std::move(*found);
    m_pending.erase(found);
    if (entry->socket) {
        QObject::disconnect(entry->socket, nullptr, m_context.get(), nullptr);
        entry->socket->abort();
        entry->socket->deleteLater();
    }
}

// Takes every upgraded socket that is ready, not just the one that raised the signal.
void WebSocketServerServiceImpl::onUpgraded() {
    while (m_upgrader->hasPendingConnections()) {
        QWebSocket* socket = m_upgrader->nextPendingConnection();
        if (socket == nullptr) {
            break;
        }
        // Qt makes the socket a child of the upgrader. Without that parent it lives until the
        // disconnected handler set up in admit deletes it, or the destructor does.
        socket->setParent(nullptr);
        std::optional<QString> remote;
        QTcpSocket* connection = nullptr;
        // The upgrader gives no link back to the TCP socket it was fed, so the entry is found by
        // the peer's address and port, a pair that no two open connections to the same local port
        // share.
        const auto found = std::find_if(m_pending.begin(), m_pending.end(), [socket](const auto& entry) {
            return entry->socket && entry->remotePort == socket->peerPort() &&
                   entry->socket->peerAddress() == socket->peerAddress();
        });
        if (found != m_pending.end()) {
            remote = (*found)->remoteAddress;
            connection = (*found)->socket.data();
            // The entry's handlers use a raw pointer to it, so they go before it is erased. The
            // TCP socket itself is kept: it is the connection beneath the WebSocket, and the byte
            // counts are read from it.
            QObject::disconnect((*found)->socket, nullptr, m_context.get(), nullptr);
            m_pending.erase(found);
        } else if (!socket->peerAddress().isNull()) {
            remote = wsAddressKey(socket->peerAddress());
        }
        if (!m_running || connection == nullptr) {
            // Upgraded after stop, or a connection we did not take: nobody serves it.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        admit(socket, connection, remote);
    }
}

// Turns an upgraded socket into a client, or closes it with a policy code. The limit per address
// is tested first, so that an address which already has too many clients cannot push out an idle
// client of another one. A refused socket does not enter m_clients, gets no id and raises no
// connected event.
void WebSocketServerServiceImpl::admit(QWebSocket* socket, QTcpSocket* connection,
                                       std::optional<QString> remoteAddress) {
    // Qt cuts a longer message into frames at byte offsets, through multi-byte characters, and a Qt
    // receiver refuses such pieces as invalid UTF-8: every message goes out as one frame.
    applyWsTransportLimits(*socket);
    // However it ends, the socket object goes with its connection.
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

    // Counted before the capacity test: a refused peer still proves the device can be reached.
    if (isInboundEvidence(remoteAddress)) {
        m_lastInboundAt = nowUtc();
    }
    const QString address = remoteAddress.value_or(QString());
    const auto fromAddress = std::count_if(m_clients.begin(), m_clients.end(),
                                           [&address](const ClientEntry& entry) { return entry.address == address; });
    if (fromAddress >= kMaxClientsPerAddress) {
        noteRefusal(&RefusalTally::clientsPerAddress, address);
        detach(closeWithin(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                           QStringLiteral("Too many connections from this address")),
               QStringLiteral("WebSocket per-address refusal"));
        return;
    }
    // Room is made only when the server is full. If that succeeds, a place is free and the
    // newcomer goes on below.
    if (static_cast<int>(m_clients.size()) >= kMaxClients && !makeRoomFromIdleClient()) {
        logW(QStringLiteral("Rejecting WebSocket client — server at capacity"),
             Json{{"peerCount", static_cast<int>(m_clients.size())}, {"maxClients", kMaxClients}});
        detach(closeWithin(socket, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Server at capacity")),
               QStringLiteral("WebSocket capacity refusal"));
        return;
    }

    const QString id = m_ids->generate().toLower();
    ClientEntry entry{id, socket, connection, address};
    // Set before the entry is copied into m_clients, so the stored copy has the grant as well.
    // Applying it replaces the read limit that held during the upgrade.
    entry.grant = kBaseParseGrant;
    applyGrant(entry);
    m_clients.push_back(entry);
    m_connectTimes[id] = nowUtc();
    if (remoteAddress) {
        m_remoteAddresses[id] = *remoteAddress;
    }
    logD(QStringLiteral("WebSocket client connected"), Json{{"peerId", id},
                                                            {"peerCount", static_cast<int>(m_clients.size())},
                                                            {"remoteAddress", wsOptionalText(remoteAddress)}});
    // Announced once the entry, the connect time and the address are stored, so that a listener
    // asking about the id finds them.
    m_connected.add(id);
    wireClient(id, socket, connection);
    startPingTimer(id);
}

// Clients are appended as they connect, so the first one without a data frame is the oldest idle
// one. Protocol pongs do not count as data, since only onFrameReceived sets sentData. Returns
// false when every client has sent something.
bool WebSocketServerServiceImpl::makeRoomFromIdleClient() {
    const auto idle =
        std::find_if(m_clients.begin(), m_clients.end(), [](const ClientEntry& entry) { return !entry.sentData; });
    if (idle == m_clients.end()) {
        return false;
    }
    // Copied, because handleDisconnect takes the id by reference and erases the entry this one
    // lives in.
    const QString id = idle->id;
    logI(QStringLiteral("Closing the oldest idle WebSocket client to make room"),
         Json{{"peerId", id}, {"remoteAddress", idle->address}, {"maxClients", kMaxClients}});
    handleDisconnect(id, kIdleMadeRoom, false, QWebSocketProtocol::CloseCodePolicyViolated,
                     QStringLiteral("Server at capacity"));
    return true;
}

// The pointer goes stale as soon as m_clients gains or loses an entry, as happens in admit and
// handleDisconnect. Null means that the client has left, an ordinary case for a handler that runs
// late.
WebSocketServerServiceImpl::ClientEntry* WebSocketServerServiceImpl::clientEntry(const QString& id) {
    const auto found =
        std::find_if(m_clients.begin(), m_clients.end(), [&id](const ClientEntry& entry) { return entry.id == id; });
    return found == m_clients.end() ? nullptr : &*found;
}

// Adds up allowances, not bytes in use. Closing clients still count through m_departingGrants,
// because their buffers last until the socket is destroyed. Two clients at 64 and a closing one at
// 128 make 256.
qint64 WebSocketServerServiceImpl::parseBytesGranted() const {
    qint64 granted = 0;
    for (const ClientEntry& client : m_clients) {
        granted += client.grant;
    }
    for (const auto& [socket, grant] : m_departingGrants) {
        granted += grant;
    }
    return granted;
}

// What is held at this moment: the fragments of unfinished messages that Qt keeps, plus the unread
// bytes in each connection. Unlike the grants, this leaves out clients that are already closing.
qint64 WebSocketServerServiceImpl::bytesHeldForParsing() const {
    qint64 held = 0;
    for (const ClientEntry& client : m_clients) {
        held += client.fragmentBytes + (client.connection ? client.connection->bytesAvailable() : 0);
    }
    return held;
}

qint64 WebSocketServerServiceImpl::bytesWaitingToBeWritten() const {
    qint64 waiting = 0;
    for (const ClientEntry& client : m_clients) {
        waiting += client.connection ? client.connection->bytesToWrite() : 0;
    }
    return waiting;
}

// Zero stands for an empty write buffer as well as for a client that is unknown or has lost its
// connection.
qint64 WebSocketServerServiceImpl::unsentBytes(const QString& clientId) const {
    for (const ClientEntry& client : m_clients) {
        if (client.id == clientId) {
            return client.connection ? client.connection->bytesToWrite() : 0;
        }
    }
    return 0;
}

// True means that the client has been removed: the caller must stop and use no pointer or iterator
// to it any more. Exactly the limit is still allowed, one byte more closes the client.
bool WebSocketServerServiceImpl::closeIfLeftUnread(const QString& id) {
    const ClientEntry* client = clientEntry(id);
    if (client == nullptr || !client->connection) {
        return false;
    }
    // Every ping gets its pong, and Qt answers protocol pings itself: a client that sends them and never
    // reads would otherwise make its write buffer grow without end. Closing drops what waits, the close
    // frame behind it too: a client that reads nothing sees the connection reset.
    const qint64 waiting = client->connection->bytesToWrite();
    if (waiting <= m_config.unreadLimitBytes) {
        return false;
    }
    logW(QStringLiteral("Closing a WebSocket client that leaves what it is sent unread"),
         Json{{"peerId", id},
              {"remoteAddress", client->address},
              {"waitingBytes", waiting},
              {"limitBytes", m_config.unreadLimitBytes},
              {"closeCode", static_cast<int>(QWebSocketProtocol::CloseCodePolicyViolated)}});
    handleDisconnect(id, kLeftUnread, false, QWebSocketProtocol::CloseCodePolicyViolated,
                     QStringLiteral("Too much left unread"));
    return true;
}

// The read buffer gets what the grant leaves after the fragments Qt already holds: with a grant of
// 64 and 40 held, 24 more may come in. With all 64 held the difference is 0, and the buffer size
// becomes 1.
void WebSocketServerServiceImpl::applyGrant(ClientEntry& client) {
    if (!client.connection) {
        return;
    }
    // Never 0: Qt reads without limit then. A client whose message fragments fill its grant reads nothing
    // more until it gets more.
    client.connection->setReadBufferSize(std::max<qint64>(1, client.grant - client.fragmentBytes));
}

// Keeps count of an unfinished message: frames of 10 and 20 bytes make 30, and the last frame sets
// the count to 0. Applying the grant each time fits the read buffer to what the fragments leave.
void WebSocketServerServiceImpl::onFrameReceived(const QString& id, qint64 bytes, bool isLastFrame) {
    ClientEntry* client = clientEntry(id);
    if (client == nullptr) {
        return;
    }
    client->sentData = true;
    // Qt keeps the frames of a message until its last one arrives.
    client->fragmentBytes = isLastFrame ? 0 : client->fragmentBytes + bytes;
    applyGrant(*client);
}

// Runs after Qt has read every complete frame out of the connection: what is left is a frame (or the
// rest of a message) not yet whole.
void WebSocketServerServiceImpl::meterParse(const QString& id) {
    if (closeIfLeftUnread(id)) {
        return;
    }
    ClientEntry* client = clientEntry(id);
    if (client == nullptr || !client->connection) {
        return;
    }
    // With a grant of 64 and 40 in fragments there is room for 24, so 24 buffered bytes mean that
    // reading has come to a halt. When the fragments fill the whole grant, the test below holds
    // even for an empty buffer.
    const qint64 buffered = client->connection->bytesAvailable();
    const qint64 room = client->grant - client->fragmentBytes;
    if (buffered >= room) {
        // The read buffer is full and Qt still waits for the frame's end: it needs a larger grant.
        if (!growGrant(*client)) {
            waitForParseRoom(*client);
        }
        return;
    }
    // Once what remains fits into the base grant again, the surplus goes back to the budget and
    // the waiters are served from it. A client that still holds more than the base keeps its
    // larger grant, so a message under way is not cut short of room.
    if (buffered + client->fragmentBytes <= kBaseParseGrant && client->grant > kBaseParseGrant) {
        client->grant = kBaseParseGrant;
        applyGrant(*client);
        dropParseWaiter(id);
        serveParseWaiters();
    }
}

// With a budget of 256, of which 232 are granted, a client at 64 asks for 64 more and gets the 24
// that are left, making 88. That counts as success and ends its wait; if the buffer fills up
// again, meterParse asks anew. False leaves the grant as it was.
bool WebSocketServerServiceImpl::growGrant(ClientEntry& client) {
    // Doubling, as far as the budget has room: one client alone may take all of it, so a frame of the
    // largest size always fits.
    const qint64 extra = std::min(client.grant, m_config.parseBudgetBytes - parseBytesGranted());
    // Base grants are given out without a look at the budget, so the difference may even be
    // negative; that means no room as well.
    if (extra <= 0) {
        return false;
    }
    client.grant += extra;
    applyGrant(client);
    dropParseWaiter(client.id);
    return true;
}

// Queues a client only once, however often its full buffer is reported, so that neither its place
// nor its deadline is renewed. The timer is part of the queue entry, so both are dropped together
// when the client gets room or leaves.
void WebSocketServerServiceImpl::waitForParseRoom(ClientEntry& client) {
    const QString id = client.id;
    if (std::any_of(m_parseWaiters.begin(), m_parseWaiters.end(),
                    [&id](const ParseWaiter& waiter) { return waiter.id == id; })) {
        return;
    }
    logD(QStringLiteral("WebSocket frame waits for room to be read"), Json{{"peerId", id},
                                                                           {"grantBytes", client.grant},
                                                                           {"grantedBytes", parseBytesGranted()},
                                                                           {"budgetBytes", m_config.parseBudgetBytes}});
    m_parseWaiters.push_back(ParseWaiter{id, m_scheduler->singleShot(kParseRoomWait, [this, id] {
                                             runGuarded(QStringLiteral("WebSocket parse wait"),
                                                        [this, id] { refuseForParseRoom(id); });
                                         })});
}

void WebSocketServerServiceImpl::serveParseWaiters() {
    // First come, first served: a later, smaller frame does not overtake.
    while (!m_parseWaiters.empty()) {
        ClientEntry* client = clientEntry(m_parseWaiters.front().id);
        if (client == nullptr) {
            m_parseWaiters.erase(m_parseWaiters.begin());
            continue;
        }
        // A successful growGrant takes the client out of the queue, and that is what moves this
        // loop on. The first client that gets nothing ends it, which keeps the order for those
        // behind.
        if (!growGrant(*client)) {
            return;
        }
    }
}

void WebSocketServerServiceImpl::dropParseWaiter(const QString& id) {
    std::erase_if(m_parseWaiters, [&id](const ParseWaiter& waiter) { return waiter.id == id; });
}

// Runs when the wait for room is over. The client gets the code for trying again later and not the
// one for a policy violation, since what ran out is the server's budget.
void WebSocketServerServiceImpl::refuseForParseRoom(const QString& id) {
    const ClientEntry* client = clientEntry(id);
    if (client == nullptr) {
        return;
    }
    logW(QStringLiteral("Refusing a WebSocket frame — frames being read hold the limit"),
         Json{{"peerId", id},
              {"grantBytes", client->grant},
              {"grantedBytes", parseBytesGranted()},
              {"budgetBytes", m_config.parseBudgetBytes},
              {"waitedMs", static_cast<qint64>(std::chrono::milliseconds(kParseRoomWait).count())}});
    handleDisconnect(id, kParseLimit, false, kCloseTryAgainLater, QStringLiteral("Try again later"));
}

// Connects the client's signals and starts its keep-alive. The lambdas carry the id rather than a
// pointer to the entry, because entries move and vanish; the handlers look the client up again.
void WebSocketServerServiceImpl::wireClient(const QString& id, QWebSocket* socket, QTcpSocket* connection) {
    QObject* context = m_context.get();
    QObject::connect(socket, &QWebSocket::textFrameReceived, context,
                     [this, id](const QString& frame, bool isLastFrame) {
                         // A QString holds UTF-16, two bytes for each unit, so a frame of 1000
                         // units counts as 2000 bytes.
                         onFrameReceived(id, frame.size() * static_cast<qint64>(sizeof(QChar)), isLastFrame);
                     });
    QObject::connect(
        socket, &QWebSocket::binaryFrameReceived, context,
        [this, id](const QByteArray& frame, bool isLastFrame) { onFrameReceived(id, frame.size(), isLastFrame); });
    // Queued, so that it runs after Qt has taken every complete frame out of the connection.
    QObject::connect(
        connection, &QTcpSocket::readyRead, context,
        [this, id] { runGuarded(QStringLiteral("WebSocket parse meter"), [this, id] { meterParse(id); }); },
        Qt::QueuedConnection);
    QObject::connect(socket, &QWebSocket::textMessageReceived, context, [this, id](const QString& text) {
        runGuarded(QStringLiteral("WebSocket frame"), [&] { handleFrame(id, &text, nullptr); });
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, context, [this, id](const QByteArray& bytes) {
        runGuarded(QStringLiteral("WebSocket frame"), [&] { handleFrame(id, nullptr, &bytes); });
    });
    QObject::connect(socket, &QWebSocket::pong, context, [this, id](quint64, const QByteArray&) {
        if (const auto found = m_keepAlive.find(id); found != m_keepAlive.end()) {
            found->second.heard = true;
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, context, [this, id, socket] {
        runGuarded(QStringLiteral("WebSocket end"), [&] { onSocketEnded(id, socket); });
    });
    QObject::connect(
        socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
        [this, id, socket](QAbstractSocket::SocketError error) {
            // The peer closing its side is the normal end of the stream, reported by disconnected.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                return;
            }
            runGuarded(QStringLiteral("WebSocket error"), [&] {
                logE(QStringLiteral("Client error"), Json{{"peerId", id}}, LogError(socket->errorString()));
                handleDisconnect(id, kStreamError, true);
            });
        });
    // heard starts as true, so the first tick sends a ping instead of dropping a client that has
    // not been asked yet.
    KeepAlive& keepAlive = m_keepAlive[id];
    keepAlive.heard = true;
    keepAlive.timer = m_scheduler->periodic(kKeepAliveInterval, [this, id] { keepAliveTick(id); });
}

// Sends the application's own ping message, apart from the protocol ping of keepAliveTick. It does
// not judge the client: whether an answer came is watched only there.
void WebSocketServerServiceImpl::startPingTimer(const QString& id) {
    m_pingTimers.erase(id);
    m_pingTimers[id] = m_scheduler->periodic(kAppPingInterval, [this, id] {
        if (isClientConnected(id)) {
            detach(sendToClient(id, WsMessage::ping(m_clock->now())), QStringLiteral("WebSocket ping"));
        }
    });
}

// Each tick judges the ping of the one before. A client that is silent from the start is pinged at
// the first tick and dropped at the second; one that falls silent later goes between one and two
// intervals after its last pong or message. The unread test stands last in the condition because
// it may erase the map entry that found points to.
void WebSocketServerServiceImpl::keepAliveTick(const QString& id) {
    const auto found = m_keepAlive.find(id);
    QWebSocket* socket = socketOf(id);
    if (found == m_keepAlive.end() || socket == nullptr || closeIfLeftUnread(id)) {
        return;
    }
    if (!found->second.heard) {
        logW(QStringLiteral("WebSocket client silent to keep-alive ping — dropping"),
             Json{{"peerId", id}, {"intervalSeconds", static_cast<int>(kKeepAliveInterval.count())}});
        handleDisconnect(id, kKeepAliveTimeout, true);
        return;
    }
    found->second.heard = false;
    socket->ping();
}

// Exactly one of text and bytes is set. A complete message counts as a sign of life before it is
// looked into, so even one that cannot be parsed keeps the client from timing out. A ping is
// answered here and goes no further; other messages are passed on with the sender's address.
void WebSocketServerServiceImpl::handleFrame(const QString& id, const QString* text, const QByteArray* bytes) {
    if (const auto found = m_keepAlive.find(id); found != m_keepAlive.end()) {
        found->second.heard = true;
    }
    const qsizetype length = text != nullptr ? text->size() : bytes->size();
    try {
        const std::optional<Json> json = text != nullptr ? parseWsFrame(*text) : parseWsFrame(*bytes);
        // An empty result stands for an oversized frame and ends the client. An exception, from
        // parsing or from building the message, is only logged below, and the connection stays
        // open.
        if (!json) {
            logW(QStringLiteral("Dropping oversized WebSocket frame"),
                 Json{{"peerId", id},
                      {"frame_bytes", static_cast<qint64>(length)},
                      {"max_bytes", static_cast<qint64>(kMaxFrameLength)}});
            handleDisconnect(id, kOversizedFrame);
            return;
        }
        WsMessage message = WsMessage::fromJson(*json);
        logD(QStringLiteral("WebSocket message received"), Json{{"peerId", id}, {"type", message.type()}});
        if (message.type() == QLatin1String("ping")) {
            detach(sendToClient(id, WsMessage::pong(m_clock->now())), QStringLiteral("WebSocket pong"));
            return;
        }
        m_incoming.add(IncomingWsMessage{id, std::move(message), remoteAddressOf(id)});
    } catch (...) {
        logE(QStringLiteral("Failed to parse message"), Json{{"peerId", id}}, LogError(std::current_exception()));
    }
}

// The handlers are cut first, so that the socket's end is dealt with once even if it signals
// again. The close code then tells an oversized frame from an ordinary departure. The size is
// logged as null because that frame was not read.
void WebSocketServerServiceImpl::onSocketEnded(const QString& id, QWebSocket* socket) {
    QObject::disconnect(socket, nullptr, m_context.get(), nullptr);
    // Qt closes with 1009 a frame above the transport cap, before reading it.
    if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        logW(QStringLiteral("Dropping oversized WebSocket frame"),
             Json{{"peerId", id},
                  {"frame_bytes", nullptr},
                  {"max_bytes", static_cast<qint64>(kMaxFrameLength)},
                  {"transportCapBytes", static_cast<qint64>(kTransportCapBytes)}});
        handleDisconnect(id, kOversizedFrame);
        return;
    }
    handleDisconnect(id, kRemoteClose);
}

// Ends a client: first its timers and its place in the queue, then its entry and socket, last the
// log and the disconnected event, so a listener of that event no longer finds the client. With
// abort the connection is dropped at once; otherwise a close with code and closeReason is sent and
// has kCloseWait to be answered.
void WebSocketServerServiceImpl::handleDisconnect(const QString& id, const QString& reason, bool abort,
                                                  QWebSocketProtocol::CloseCode code, const QString& closeReason) {
    m_pingTimers.erase(id);
    m_keepAlive.erase(id);
    dropParseWaiter(id);
    // Grant and connection are copied now because takeClient erases the entry that leaving points
    // to.
    const ClientEntry* leaving = clientEntry(id);
    const qint64 grant = leaving != nullptr ? leaving->grant : 0;
    const QPointer<QTcpSocket> connection = leaving != nullptr ? leaving->connection : nullptr;
    if (QPointer<QWebSocket> socket = takeClient(id)) {
        // The server ended this connection itself: its stream's end has nothing left to do.
        QObject::disconnect(socket, nullptr, m_context.get(), nullptr);
        if (connection) {
            QObject::disconnect(connection, nullptr, m_context.get(), nullptr);
        }
        // What its read buffer holds stays counted until the socket is gone.
        if (grant > 0 && !abort) {
            // A client closed with a grant of 128 keeps 128 of the budget until its socket is
            // destroyed, and only then can waiters have it. The bare pointer serves as the map's
            // key and is not followed, as the object is going away when the handler runs.
            const QObject* key = socket.data();
            m_departingGrants[key] = grant;
            QObject::connect(socket, &QObject::destroyed, m_context.get(), [this, key] {
                m_departingGrants.erase(key);
                serveParseWaiters();
            });
        }
        if (abort) {
            socket->abort();
        } else {
            detach(closeWithin(socket, code, closeReason), QStringLiteral("WebSocket close"));
        }
    }
    // The client may have stood at the head of the queue or, when aborted, have given up its grant
    // just now. Either can let a waiter go on.
    serveParseWaiters();
    const DateTime now = nowUtc();
    std::optional<qint64> lifetimeMs;
    if (const auto connected = m_connectTimes.find(id); connected != m_connectTimes.end()) {
        lifetimeMs = now.difference(connected->second).count() / 1000;
        m_connectTimes.erase(connected);
    }
    std::optional<QString> remote;
    if (const auto address = m_remoteAddresses.find(id); address != m_remoteAddresses.end()) {
        remote = address->second;
        m_remoteAddresses.erase(address);
    }
    // The peer must have closed by itself, after a known and short stay. The first such push
    // brings a summary at once; while only these come in, the next one follows after
    // kSummaryEveryMs at the earliest.
    if (reason == kRemoteClose && lifetimeMs && *lifetimeMs < kShortLivedBelowMs) {
        // One-shot pushes are summed, not logged one by one.
        ++m_shortLivedCount;
        m_shortLivedTotalMs += *lifetimeMs;
        if (!m_lastSummaryAt || now.difference(*m_lastSummaryAt).count() / 1000 >= kSummaryEveryMs) {
            writeSummary();
        }
        m_disconnected.add(id);
        return;
    }
    // Pushes summed so far are written before this client's own line, so the log keeps the order
    // of events.
    writeSummary();
    logI(QStringLiteral("WebSocket client disconnected"),
         Json{{"peerId", id},
              {"peerCount", static_cast<int>(m_clients.size())},
              {"reason", reason},
              {"lifetimeMs", lifetimeMs ? Json(*lifetimeMs) : Json(nullptr)},
              {"remoteAddress", wsOptionalText(remote)}});
    m_disconnected.add(id);
}

// Writes the sum of the short pushes and starts a new one. With none it returns at once, which
// also keeps the average from dividing by zero. Three pushes of 240 ms in total give an average of
// 80.
void WebSocketServerServiceImpl::writeSummary() {
    if (m_shortLivedCount == 0) {
        return;
    }
    const DateTime now = nowUtc();
    m_lastSummaryAt = now;
    std::optional<qint64> oldestSeconds;
    for (const auto& [id, connectedAt] : m_connectTimes) {
        // From microseconds to whole seconds. A client that is just leaving is not among these,
        // since handleDisconnect erases its connect time before it writes the summary.
        const qint64 age = now.difference(connectedAt).count() / 1000000;
        oldestSeconds = std::max(oldestSeconds.value_or(age), age);
    }
    logI(QStringLiteral("WebSocket one-shot pushes"),
         Json{{"connections", m_shortLivedCount},
              {"avgLifetimeMs", m_shortLivedTotalMs / m_shortLivedCount},
              {"openNow", static_cast<int>(m_clients.size())},
              {"oldestOpenSec", oldestSeconds ? Json(*oldestSeconds) : Json(nullptr)}});
    m_shortLivedCount = 0;
    m_shortLivedTotalMs = 0;
}

// The socket is held by QPointer because it can be deleted while the close is awaited. A false
// result means that no answer came in time.
QCoro::Task<void> WebSocketServerServiceImpl::closeWithin(QPointer<QWebSocket> socket,
                                                          QWebSocketProtocol::CloseCode code, QString reason) {
    // A peer that does not answer the close cannot hold us: stop, restart and the probe wait on this.
    auto closing = closeWebSocketWithin(socket, *m_scheduler, kCloseWait, code, reason);
    if (!co_await std::move(closing)) {
        logD(QStringLiteral("WebSocket close not answered — aborting"),
             Json{{"waitMs", static_cast<qint64>(std::chrono::milliseconds(kCloseWait).count())}});
    }
}

// Shuts down from the outside in: no new connections, then no timers and no upgrades under way,
// and only then the clients. The port is kept until it has been logged. A stopped server returns
// at once.
QCoro::Task<void> WebSocketServerServiceImpl::stop() {
    if (!m_running) {
        co_return;
    }
    m_acceptor.reset();
    m_pingTimers.clear();
    m_keepAlive.clear();
    m_parseWaiters.clear();
    while (!m_pending.empty()) {
        // dropPending takes the entry out of m_pending, which is what ends this loop.
        dropPending(m_pending.front().get());
    }
    // All closes at once, so silent peers cost one close wait in total, not one each.
    // A close may end its socket at once, and that end takes it out of m_clients: walk a copy.
    const std::vector<ClientEntry> clients = m_clients;
    std::vector<QCoro::Task<void>> closes;
    // A QCoro task runs as soon as it is called, up to its first wait. So every close is under way
    // before the loop below awaits the first one, and five silent peers cost a single kCloseWait.
    for (const auto& client : clients) {
        closes.push_back(closeWithin(client.socket, QWebSocketProtocol::CloseCodeNormal, QString()));
    }
    for (auto& close : closes) {
        co_await std::move(close);
    }
    m_clients.clear();
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    m_running = false;
    logI(QStringLiteral("WebSocket server stopped"), Json{{"port", m_port ? Json(*m_port) : Json(nullptr)}});
    // Counts that have not reached their interval yet would otherwise wait for the next event, so
    // both sums are written out now.
    writeSummary();
    writeRefusalSummary();
    m_port.reset();
}

// Stops, waits kRestartPause and starts again. The scan begins at the first port, so a server that
// had to move to a later one can come back, and the returned port may differ from the one before.
// If start throws, the exception reaches the caller and the server is left stopped.
QCoro::Task<int> WebSocketServerServiceImpl::restart() {
    logI(QStringLiteral("Restarting WebSocket server"),
         Json{{"previousPort", m_port ? Json(*m_port) : Json(nullptr)}, {"requestedPort", m_config.firstPort}});
    auto stopping = stop();
    co_await std::move(stopping);
    auto pause = m_scheduler->delay(kRestartPause);
    co_await std::move(pause);
    auto starting = start(m_config.firstPort);
    co_return co_await std::move(starting);
}

// Connects to the server's own port over loopback and judges by the outcome: a connection means
// listening, a lack of sockets says nothing, and anything else means dead unless accepting was
// short of resources lately. No data is sent, which is why onPendingEnded writes no line about
// this connection.
QCoro::Task<ListenerProbe> WebSocketServerServiceImpl::probeListening() {
    if (!m_running || !m_port) {
        co_return ListenerProbe::dead;
    }
    const int port = *m_port;
    QTcpSocket probe;
    Completer<void> settled;
    // Success, error and deadline can each call this, one after another; the guard lets only the
    // first complete the wait. The handlers work on copies of the completer that share its state.
    // Which of them came first does not matter, as the socket's state is examined afterwards.
    auto finish = [settled]() mutable {
        if (!settled.isCompleted()) {
            settled.complete();
        }
    };
    QObject::connect(&probe, &QTcpSocket::connected, &probe, finish);
    QObject::connect(&probe, &QTcpSocket::errorOccurred, &probe, finish);
    Timer deadline = m_scheduler->singleShot(kProbeTimeout, finish);
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    auto wait = settled.future();
    co_await std::move(wait);
    if (probe.state() == QAbstractSocket::ConnectedState) {
        probe.abort();
        co_return ListenerProbe::listening;
    }
    if (probe.error() == QAbstractSocket::SocketResourceError) {
        // The probe got no socket of its own: that says nothing about the listener.
        probe.abort();
        logW(QStringLiteral("WS listener self-probe could not run — %1").arg(OpenFileLimit::describeShortage()),
             Json{{"port", port}});
        co_return ListenerProbe::outOfResources;
    }
    // After a plain time-out the socket has recorded no error and still reports its initial
    // UnknownSocketError, so the text is supplied here.
    const QString error = probe.error() == QAbstractSocket::UnknownSocketError ? QStringLiteral("connect timed out")
                                                                               : probe.errorString();
    probe.abort();
    if (acceptShortRecently()) {
        // While accepting pauses for lack of file handles, connects queue up unanswered: the listener
        // itself is alive, and a restart would only lose its connections.
        logW(QStringLiteral("WS listener self-probe unanswered while accepting is short of resources — not taken "
                            "for dead"),
             Json{{"port", port}, {"error", error}});
        co_return ListenerProbe::outOfResources;
    }
    logW(QStringLiteral("WS listener self-probe failed — listener is dead"), Json{{"port", port}, {"error", error}});
    co_return ListenerProbe::dead;
}

// Null for an unknown id and also for a client whose socket has already been deleted, so callers
// need just one test.
QWebSocket* WebSocketServerServiceImpl::socketOf(const QString& id) const {
    const auto found =
        std::find_if(m_clients.begin(), m_clients.end(), [&id](const ClientEntry& entry) { return entry.id == id; });
    return found == m_clients.end() ? nullptr : found->socket.data();
}

// Removes the entry and leaves the socket to the caller. A second call for the same id gets null,
// which lets handleDisconnect close or abort a socket only once.
QWebSocket* WebSocketServerServiceImpl::takeClient(const QString& id) {
    const auto found =
        std::find_if(m_clients.begin(), m_clients.end(), [&id](const ClientEntry& entry) { return entry.id == id; });
    if (found == m_clients.end()) {
        return nullptr;
    }
    QWebSocket* socket = found->socket.data();
    m_clients.erase(found);
    return socket;
}

bool WebSocketServerServiceImpl::isClientConnected(const QString& clientId) const {
    return std::any_of(m_clients.begin(), m_clients.end(),
                       [&clientId](const ClientEntry& entry) { return entry.id == clientId; });
}

int WebSocketServerServiceImpl::connectedClientsCount() const {
    return static_cast<int>(m_clients.size());
}

std::optional<QString> WebSocketServerServiceImpl::remoteAddressOf(const QString& clientId) const {
    const auto found = m_remoteAddresses.find(clientId);
    if (found == m_remoteAddresses.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Sorts the outcome of a write for the callers. raced means that the connection went away, an
// ordinary event; failed means that the write did not work on an open socket. After unread the
// client has already been closed and logged by closeIfLeftUnread, so callers add nothing.
WebSocketServerServiceImpl::WriteOutcome WebSocketServerServiceImpl::writeText(const QString& id, QWebSocket* socket,
                                                                               const QString& text, QString& error) {
    if (socket == nullptr || socket->state() != QAbstractSocket::ConnectedState) {
        error = QStringLiteral("socket is not open");
        return WriteOutcome::raced;
    }
    // Looked at before the write, so that a frame of the largest size goes out whenever little waits.
    if (closeIfLeftUnread(id)) {
        return WriteOutcome::unread;
    }
    const qint64 written = socket->sendTextMessage(text);
    // An empty text may report zero bytes without having failed. For any other text zero or less
    // is a failure, and the state afterwards tells whether the peer has just left.
    if (written > 0 || text.isEmpty()) {
        return WriteOutcome::sent;
    }
    error = socket->errorString();
    return socket->state() == QAbstractSocket::ConnectedState ? WriteOutcome::failed : WriteOutcome::raced;
}

// The arguments are taken by value because they must outlive the wait for the encoding. An unknown
// client is merely logged, and an encoding that throws is logged and reported to the traffic
// logger without reaching the caller.
QCoro::Task<void> WebSocketServerServiceImpl::sendToClient(QString clientId, WsMessage message) {
    QPointer<QWebSocket> socket = socketOf(clientId);
    if (!socket) {
        logD(QStringLiteral("Client not found: ") + clientId, nullptr);
        co_return;
    }
    QString text;
    try {
        auto encoding = message.toJsonAsync();
        text = co_await std::move(encoding);
    } catch (...) {
        const LogError error(std::current_exception());
        logE(QStringLiteral("Failed to send message"), Json{{"clientId", clientId}}, error);
        NetworkTrafficLogger::logTransmissionError(clientId, error.error.value_or(QString()));
        co_return;
    }
    // Looked up afresh after the wait: by now the socket may be deleted, taken out of m_clients
    // while it closes, or no longer connected. Each of these is a lost race, not a failed send.
    if (!socket || socketOf(clientId) != socket.data() || socket->state() != QAbstractSocket::ConnectedState) {
        logD(QStringLiteral("Send raced a socket close: ") + clientId, nullptr);
        co_return;
    }
    QString error;
    switch (writeText(clientId, socket, text, error)) {
    case WriteOutcome::sent:
        m_log->v(QStringLiteral("WebSocket message sent"), Json{{"clientId", clientId}, {"type", message.type()}},
                 kWsTag);
        break;
    case WriteOutcome::raced:
        logD(QStringLiteral("Send raced a socket close: %1 (%2)").arg(clientId, error), nullptr);
        break;
    case WriteOutcome::failed:
        logE(QStringLiteral("Failed to send message"), Json{{"clientId", clientId}}, LogError(error));
        NetworkTrafficLogger::logTransmissionError(clientId, error);
        break;
    case WriteOutcome::unread:
        break;
    }
}

// Sends text that is already encoded. Nothing is awaited, so a plain pointer to the socket is
// enough here. The text is not parsed, hence the fixed type in the log line.
QCoro::Task<void> WebSocketServerServiceImpl::sendRawJsonToClient(QString clientId, QString json) {
    QWebSocket* socket = socketOf(clientId);
    if (socket == nullptr) {
        logD(QStringLiteral("Client not found: ") + clientId, nullptr);
        co_return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        logD(QStringLiteral("Raw send skipped — socket not open: ") + clientId, nullptr);
        co_return;
    }
    QString error;
    switch (writeText(clientId, socket, json, error)) {
    case WriteOutcome::sent:
        m_log->v(QStringLiteral("WebSocket message sent"), Json{{"clientId", clientId}, {"type", "file_transfer"}},
                 kWsTag);
        break;
    case WriteOutcome::raced:
        logD(QStringLiteral("Raw send raced a socket close: %1 (%2)").arg(clientId, error), nullptr);
        break;
    case WriteOutcome::failed:
        logE(QStringLiteral("Failed to send raw JSON"), Json{{"clientId", clientId}}, LogError(error));
        break;
    case WriteOutcome::unread:
        break;
    }
}

// The message is encoded once for all clients. The loop walks a copy of m_clients, because
// writeText may close a client that leaves its data unread and so erase its entry. A failure with
// one client does not keep the message from the others.
QCoro::Task<void> WebSocketServerServiceImpl::broadcast(WsMessage message) {
    const QString text = message.toJson();
    const std::vector<ClientEntry> clients = m_clients;
    for (const auto& client : clients) {
        if (!client.socket || client.socket->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        QString error;
        switch (writeText(client.id, client.socket, text, error)) {
        case WriteOutcome::sent:
            break;
        case WriteOutcome::raced:
            logD(QStringLiteral("Broadcast raced a socket close: %1 (%2)").arg(client.id, error), nullptr);
            break;
        case WriteOutcome::failed:
            logE(QStringLiteral("Failed to broadcast to ") + client.id, nullptr, LogError(error));
            break;
        case WriteOutcome::unread:
            break;
        }
    }
    logD(QStringLiteral("Broadcast message"),
         Json{{"type", message.type()}, {"clientCount", static_cast<int>(m_clients.size())}});
    co_return;
}

QCoro::Task<void> WebSocketServerServiceImpl::disconnectClient(QString clientId) {
    return closeClient(std::move(clientId), QWebSocketProtocol::CloseCodeNormal, QString());
}

// Returns once the close has been answered or given up. The ping timer goes first, so that it
// starts no more pings during the wait. An unknown id returns without an event.
QCoro::Task<void> WebSocketServerServiceImpl::closeClient(QString clientId, int closeCode, QString reason) {
    m_pingTimers.erase(clientId);
    QPointer<QWebSocket> socket = socketOf(clientId);
    if (!socket) {
        co_return;
    }
    auto closing = closeWithin(socket, static_cast<QWebSocketProtocol::CloseCode>(closeCode), reason);
    co_await std::move(closing);
    takeClient(clientId);
    m_disconnected.add(clientId);
}

// Builds the service with the constructor's default configuration.
std::shared_ptr<WebSocketServerServiceImpl> createWebSocketServerService(std::shared_ptr<Clock> clock,
                                                                         std::shared_ptr<WallClock> wallClock,
                                                                         std::shared_ptr<Scheduler> scheduler,
                                                                         std::shared_ptr<IdGenerator> ids) {
    return std::make_shared<WebSocketServerServiceImpl>(std::move(clock), std::move(wallClock), std::move(scheduler),
                                                        std::move(ids));
}

} // namespace tovrin
