/*
 * Opens outgoing TCP and WebSocket connections as coroutines that hand the caller sole ownership
 * of the connected object. The TCP path tests the address range, delegates to the connector and
 * then compares the local address used with the one remembered for that destination. The WebSocket
 * path drives a QWebSocket itself and folds its signals and the timeout into one ConnectAttempt.
 * Failures of either path reach the caller as exceptions when it awaits the task.
 */
#include "features/lan_discovery/data/services/lan_dialer_impl.h"

#include "core/error/socket_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/network/connect_attempt.h"
#include "features/lan_discovery/data/network/qt_tcp_connector.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <QUrl>
#include <QWebSocket>

namespace tovrin {

namespace {
// Built on the first call and shared from then on, so logging a dial does not convert the tag
// again.
const QString& dialTag() {
    static const QString tag = QString::fromLatin1(LanDialerImpl::kLogTag);
    return tag;
}
} // namespace

LanDialerImpl::LanDialerImpl(std::shared_ptr<TcpConnector> connector, std::shared_ptr<Scheduler> scheduler)
    : m_connector(std::move(connector)), m_scheduler(std::move(scheduler)),
      m_log(AppLogger::category(LogCategory::network)) {}

QCoro::Task<std::unique_ptr<TcpConnection>> LanDialerImpl::connectSocket(QString host, quint16 port, QString purpose,
                                                                         std::chrono::milliseconds timeout) {
    const QString destination = host + QLatin1Char(':') + QString::number(port);
    if (isUndialableRangeIpv4(host)) {
        m_log->v(QStringLiteral("LAN dial rejected — address is never a LAN peer"),
                 Json{{"purpose", purpose}, {"dst", destination}}, dialTag());
        // Thrown before the connector is touched, so a refused address causes no network traffic.
        // Being in a coroutine, it surfaces where the task is awaited.
        throw SocketException(QString::fromLatin1(kNotDialableMessage), host, port);
    }
    auto connecting = m_connector->connect(host, port, timeout, m_sourceAddressFor(host));
    std::unique_ptr<TcpConnection> connection = co_await std::move(connecting);
    noteEgress(purpose, destination, *connection);
    co_return connection;
}

void LanDialerImpl::noteEgress(const QString& purpose, const QString& destination, const TcpConnection& connection) {
    const QString egress = connection.localAddress();
    const auto known = m_egressByDestination.constFind(destination);
    // Only the address is compared, not the local port, which normally differs for each connection
    // and would make every dial look like a change. The first dial to a destination finds no entry
    // and so counts as a change too.
    if (known != m_egressByDestination.constEnd() && *known == egress) {
        m_log->v(QStringLiteral("LAN dial egress"),
                 Json{{"purpose", purpose}, {"dst", destination}, {"egress", egress}}, dialTag());
        return;
    }
    // Overwrites the old entry, so moving from one local address to another and back logs two
    // changes.
    m_egressByDestination.insert(destination, egress);
    m_log->i(QStringLiteral("LAN dial egress changed"),
             Json{{"purpose", purpose},
                  {"dst", destination},
                  {"egress", egress + QLatin1Char(':') + QString::number(connection.localPort())},
                  {"dialableEgress", isDialableIpv4(egress)}},
             dialTag());
}

QCoro::Task<std::unique_ptr<QWebSocket>>
LanDialerImpl::connectWebSocket(QString url, std::optional<std::chrono::milliseconds> timeout) {
    const QUrl target(url);
    const QString host = target.host();
    // QUrl gives -1 when the URL names no port; the error paths below clamp that to 0 before
    // reporting it.
    const int port = target.port();
    auto socket = std::make_unique<QWebSocket>();
    // The same limits as the server's: what this side sends must reach a Qt server whole.
    applyWsTransportLimits(*socket);
    // The handlers use this plain pointer while the unique_ptr keeps ownership. The socket stays
    // in the coroutine frame across the wait, so the pointer holds until the function returns or
    // throws.
    QWebSocket* raw = socket.get();
    // Declared after the socket, so it is destroyed first when the function is left.
    ConnectAttempt attempt;
    // The socket is the context: once it is gone, none of these runs.
    attempt.watch(QObject::connect(raw, &QWebSocket::connected, raw, attempt.succeed()));
    attempt.watch(QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw,
                                   [fail = attempt.fail(), raw, host, port](QAbstractSocket::SocketError error) {
                                       // The error text is read inside the handler, while the
                                       // socket still describes this failure.
                                       fail(std::make_exception_ptr(socketExceptionFor(
                                           error, raw->errorString(), host, static_cast<quint16>(qMax(port, 0)))));
                                   }));
    // A handshake the server ends without an error of the socket still ends the attempt. Queued: the
    // platform reports a refused connect as the end of the connection first and its error right after,
    // and the error, with its system code, is the outcome to keep.
    attempt.watch(QObject::connect(
        raw, &QWebSocket::disconnected, raw,
        [fail = attempt.fail(), host, port] {
            fail(std::make_exception_ptr(
                SocketException(QStringLiteral("Connection closed before the WebSocket opened"), host, qMax(port, 0))));
        },
        Qt::QueuedConnection));
    // Opened only after all three handlers are connected, so no outcome can be signalled before
    // someone listens.
    raw->open(target);
    // The timeout text is built up front whether or not it is needed: 5000 ms reads "timed out
    // after 5000 ms", and an absent timeout merely fills in 0.
    auto opened = attempt.wait(
        *m_scheduler, timeout,
        QStringLiteral("WebSocket connect to %1 timed out after %2 ms").arg(url).arg(timeout ? timeout->count() : 0),
        [raw] { raw->abort(); });
    co_await std::move(opened);
    // Reached only once the socket is open. If the wait throws, the unique_ptr destroys the socket
    // during unwinding and the caller gets nothing to clean up.
    sendWithoutDelay(*socket);
    co_return socket;
}

// The scheduler is copied into both objects rather than moved: the order in which the two
// arguments are evaluated is not fixed, so a move could leave one of them with null. Each call
// yields a dialer with an empty egress map.
std::shared_ptr<LanDialer> createLanDialer(std::shared_ptr<Scheduler> scheduler) {
    return std::make_shared<LanDialerImpl>(std::make_shared<QtTcpConnector>(scheduler), scheduler);
}

} // namespace tovrin
