#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/inbound_contact_monitor.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class TcpAcceptor;

// Where the server listens: the address and the range of ports tried in order.
struct WebSocketServerConfig {
    QHostAddress listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    int firstPort = 8765;
    int lastPort = 8775;
    // Bytes that frames still being read may hold in all, over every client.
    qint64 parseBudgetBytes = 64 * 1024 * 1024;
    // Bytes that may wait to be written to one client: room for two frames of the largest size, so what
    // the program sends goes through, while a client that leaves its answers unread is cut off.
    qint64 unreadLimitBytes = 2 * static_cast<qint64>(kWsTransportCapBytes);
};

// start found no free port in the range.
class WebSocketServerException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// The server on Qt WebSockets. Connections are accepted by our own TCP listener and upgraded by a
// QWebSocketServer that never listens itself, so that the remote address is known before the upgrade
// and a connection that never completes it is dropped on our scheduler's time.
//
// Everything a remote party can make the server hold is bounded, per remote address and in total:
// connections waiting for their upgrade, admitted clients, the bytes of frames still being read, and
// the bytes waiting to be written to each client.
// A request from a web page (it carries an Origin header) is refused: no page may talk to peers
// through the browser of someone on the LAN.
class WebSocketServerServiceImpl final : public WebSocketServerService, public InboundContactMonitor {
public:
    static constexpr int kMaxClients = 32;
    static constexpr int kMaxClientsPerAddress = 4;
    // Connections waiting for their upgrade; more are closed at once.
    static constexpr int kMaxPendingUpgrades = 64;
    static constexpr int kMaxPendingPerAddress = 8;
    // What a connection may send before its upgrade: a request line and headers.
    static constexpr qint64 kUpgradeRequestLimit = 16 * 1024;
    // What every client may hold of frames being read without asking the shared budget for more.
    static constexpr qint64 kBaseParseGrant = 64 * 1024;
    // How long a frame waits for room in the budget before its client is closed with 1013.
    static constexpr std::chrono::seconds kParseRoomWait{5};
    // "Try again later": the server is overloaded.
    static constexpr auto kCloseTryAgainLater = static_cast<QWebSocketProtocol::CloseCode>(1013);
    // Accepting pauses this long after running out of file handles or memory.
    static constexpr std::chrono::seconds kAcceptPause{1};
    // Longest frame accepted: UTF-16 units for text frames, bytes for binary ones.
    static constexpr qsizetype kMaxFrameLength = kWsMaxFrameLength;
    // Qt refuses larger frames from their header, before reading them. A text of kMaxFrameLength
    // units takes up to three bytes per unit in UTF-8; the exact rule is applied after that.
    static constexpr quint64 kTransportCapBytes = kWsTransportCapBytes;
    static constexpr std::chrono::seconds kAppPingInterval{30};
    // Protocol ping; a client that has sent nothing, not even a pong, by the next one is dropped.
    static constexpr std::chrono::seconds kKeepAliveInterval{20};
    // How long a close waits for the peer before the connection is aborted.
    static constexpr std::chrono::seconds kCloseWait{2};
    // How long a TCP connection may take to complete its WebSocket upgrade.
    static constexpr std::chrono::seconds kUpgradeTimeout{10};
    static constexpr qint64 kShortLivedBelowMs = 2000;
    static constexpr qint64 kSummaryEveryMs = 60000;
    static constexpr std::chrono::seconds kProbeTimeout{2};
    static constexpr std::chrono::milliseconds kRestartPause{100};

    // clock stamps the pings and pongs sent; wallClock gives connection times; ids names connections.
    WebSocketServerServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<WallClock> wallClock,
                               std::shared_ptr<Scheduler> scheduler, std::shared_ptr<IdGenerator> ids,
                               WebSocketServerConfig config = {});
    ~WebSocketServerServiceImpl() override;
    WebSocketServerServiceImpl(const WebSocketServerServiceImpl&) = delete;
    WebSocketServerServiceImpl& operator=(const WebSocketServerServiceImpl&) = delete;

    QCoro::Task<int> start(int requestedPort) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<int> restart() override;
    QCoro::Task<ListenerProbe> probeListening() override;

    QCoro::Task<void> sendToClient(QString clientId, WsMessage message) override;
    QCoro::Task<void> sendRawJsonToClient(QString clientId, QString json) override;
    QCoro::Task<void> broadcast(WsMessage message) override;
    QCoro::Task<void> disconnectClient(QString clientId) override;
    QCoro::Task<void> closeClient(QString clientId, int closeCode, QString reason) override;

    bool isClientConnected(const QString& clientId) const override;
    int connectedClientsCount() const override;
    std::optional<QString> remoteAddressOf(const QString& clientId) const override;
    qint64 unsentBytes(const QString& clientId) const override;

    Stream<IncomingWsMessage> incomingMessages() const override { return m_incoming.stream(); }
    Stream<QString> clientConnected() const override { return m_connected.stream(); }
    Stream<QString> clientDisconnected() const override { return m_disconnected.stream(); }
    Stream<int> onPortChanged() const override { return m_portChanged.stream(); }

    std::optional<DateTime> lastInboundAt() const override { return m_lastInboundAt; }

    std::optional<int> port() const override { return m_port; }
    bool isRunning() const override { return m_running; }
    // For tests and diagnostics: connections waiting for their upgrade, and bytes of frames being read
    // (in the clients' read buffers and in messages not yet complete).
    int pendingUpgradesCount() const { return static_cast<int>(m_pending.size()); }
    qint64 bytesHeldForParsing() const;
    qint64 parseBytesGranted() const;
    // Bytes waiting to be written, over every client.
    qint64 bytesWaitingToBeWritten() const;

private:
    struct ClientEntry {
        QString id;
        QPointer<QWebSocket> socket;
        // The connection under the WebSocket: its read buffer holds the frame being read.
        QPointer<QTcpSocket> connection;
        // The remote address the per-address limit counts under; empty when unknown.
        QString address;
        // A client that never sent a data frame may make room for a new one.
        bool sentData = false;
        // Bytes of the parse budget this client may hold, and what the frames of a message not yet
        // complete hold of it.
        qint64 grant = 0;
        qint64 fragmentBytes = 0;
    };
    struct ParseWaiter {
        QString id;
        Timer deadline;
    };
    // Refusals summed into one line at most once a minute: a flood must not flood the log too.
    struct RefusalTally {
        int waitingFull = 0;
        int waitingPerAddress = 0;
        int clientsPerAddress = 0;
        QString lastAddress;
        std::optional<DateTime> lastLoggedAt;
        int total() const { return waitingFull + waitingPerAddress + clientsPerAddress; }
    };
    struct ShortageTally {
        int times = 0;
        std::optional<DateTime> lastLoggedAt;
        std::optional<DateTime> lastAt;
    };
    struct KeepAlive {
        bool heard = true;
        Timer timer;
    };
    struct PendingUpgrade {
        QPointer<QTcpSocket> socket;
        QString remoteAddress;
        quint16 remotePort = 0;
        bool sawRequest = false;
        Timer timeout;
    };
    // unread: the client left too much unread and is being closed (logged already).
    enum class WriteOutcome { sent, raced, failed, unread };

    void onTcpConnection(QTcpSocket* tcp);
    void onAcceptShortage(const QString& shortage);
    // Accepting ran short of file handles or memory within the last minute.
    bool acceptShortRecently() const;
    void onPendingEnded(PendingUpgrade* pending, const QString& error);
    void dropPending(PendingUpgrade* pending);
    void onUpgraded();
    void admit(QWebSocket* socket, QTcpSocket* connection, std::optional<QString> remoteAddress);
    // When all places are taken: closes the oldest client that never sent a data frame; false when none.
    bool makeRoomFromIdleClient();
    void wireClient(const QString& id, QWebSocket* socket, QTcpSocket* connection);
    void noteRefusal(int RefusalTally::*counter, const QString& address);
    void writeRefusalSummary();
    ClientEntry* clientEntry(const QString& id);
    // The parse budget: every client holds a grant; a frame that outgrows it asks for more.
    void meterParse(const QString& id);
    void onFrameReceived(const QString& id, qint64 bytes, bool isLastFrame);
    void applyGrant(ClientEntry& client);
    bool growGrant(ClientEntry& client);
    void waitForParseRoom(ClientEntry& client);
    void serveParseWaiters();
    void refuseForParseRoom(const QString& id);
    void dropParseWaiter(const QString& id);
    // Closes the client when more than the limit waits to be written to it; true when it did.
    bool closeIfLeftUnread(const QString& id);
    void startPingTimer(const QString& id);
    void keepAliveTick(const QString& id);
    void handleFrame(const QString& id, const QString* text, const QByteArray* bytes);
    void onSocketEnded(const QString& id, QWebSocket* socket);
    // The disconnect steps; endSocket closes (or, when abort is set, aborts) the socket first.
    void handleDisconnect(const QString& id, const QString& reason, bool abort = false,
                          QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                          const QString& closeReason = {});
    void writeSummary();
    QCoro::Task<void> closeWithin(QPointer<QWebSocket> socket, QWebSocketProtocol::CloseCode code, QString reason);
    QWebSocket* socketOf(const QString& id) const;
    QWebSocket* takeClient(const QString& id);
    WriteOutcome writeText(const QString& id, QWebSocket* socket, const QString& text, QString& error);
    DateTime nowUtc() const { return m_wallClock->now().toUtc(); }

    void logD(const QString& message, const Json& data) const;
    void logI(const QString& message, const Json& data) const;
    void logW(const QString& message, const Json& data, const LogError& error = {}) const;
    void logE(const QString& message, const Json& data, const LogError& error = {}) const;

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<IdGenerator> m_ids;
    WebSocketServerConfig m_config;
    std::shared_ptr<CategorizedLogger> m_log;

    std::unique_ptr<QWebSocketServer> m_upgrader;
    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<TcpAcceptor> m_acceptor;
    std::optional<int> m_port;
    bool m_running = false;
    std::vector<ClientEntry> m_clients;
    StreamController<IncomingWsMessage> m_incoming;
    StreamController<QString> m_connected;
    StreamController<QString> m_disconnected;
    StreamController<int> m_portChanged;
    std::map<QString, DateTime> m_connectTimes;
    std::map<QString, QString> m_remoteAddresses;
    std::optional<DateTime> m_lastInboundAt;
    int m_shortLivedCount = 0;
    qint64 m_shortLivedTotalMs = 0;
    std::optional<DateTime> m_lastSummaryAt;
    std::map<QString, Timer> m_pingTimers;
    std::map<QString, KeepAlive> m_keepAlive;
    std::vector<std::unique_ptr<PendingUpgrade>> m_pending;
    QString m_lastUpgradeError;
    std::vector<ParseWaiter> m_parseWaiters;
    // Grants of clients already removed whose socket is not gone yet: their bytes are still held.
    std::map<const QObject*, qint64> m_departingGrants;
    RefusalTally m_refusals;
    ShortageTally m_acceptShortages;
    // Receiver of every connection to a socket or listener; destroyed first, so no handler outlives us.
    std::unique_ptr<QObject> m_context;
};

// The production server: ports 8765–8775 on every IPv4 address.
std::shared_ptr<WebSocketServerServiceImpl> createWebSocketServerService(std::shared_ptr<Clock> clock,
                                                                         std::shared_ptr<WallClock> wallClock,
                                                                         std::shared_ptr<Scheduler> scheduler,
                                                                         std::shared_ptr<IdGenerator> ids);

} // namespace tovrin
