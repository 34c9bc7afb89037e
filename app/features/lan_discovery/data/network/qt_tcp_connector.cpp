#include "features/lan_discovery/data/network/qt_tcp_connector.h"

#include "core/error/socket_exception.h"
#include "features/lan_discovery/data/network/connect_attempt.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cerrno>

namespace tovrin {

namespace {

class QtTcpConnection final : public TcpConnection {
public:
    explicit QtTcpConnection(std::unique_ptr<QTcpSocket> socket) : m_socket(std::move(socket)) {}

    QString localAddress() const override { return m_socket->localAddress().toString(); }
    quint16 localPort() const override { return m_socket->localPort(); }
    QTcpSocket* socket() override { return m_socket.get(); }

    QCoro::Task<void> close() override {
        // Nothing was written, so the close needs no wait for the peer; whatever is left is dropped.
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState) {
            m_socket->abort();
        }
        co_return;
    }

private:
    std::unique_ptr<QTcpSocket> m_socket;
};

std::optional<int> osErrorCodeOf(QAbstractSocket::SocketError error, const QString& text) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::NetworkError:
        // Qt folds three system errors into this kind; its text still tells them apart.
        if (text.contains(QLatin1String("timed out"), Qt::CaseInsensitive)) {
            return ETIMEDOUT;
        }
        if (text.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive)) {
            return EHOSTUNREACH;
        }
        return ENETUNREACH;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    default:
        return std::nullopt;
    }
}

} // namespace

SocketException socketExceptionFor(QAbstractSocket::SocketError error, const QString& text, const QString& host,
                                   quint16 port) {
    return SocketException(text, host, port, osErrorCodeOf(error, text));
}

QtTcpConnector::QtTcpConnector(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

QCoro::Task<std::unique_ptr<TcpConnection>> QtTcpConnector::connect(QString host, quint16 port,
                                                                    std::chrono::milliseconds timeout,
                                                                    std::optional<QString> sourceAddress) {
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* raw = socket.get();
    if (sourceAddress && !raw->bind(QHostAddress(*sourceAddress))) {
        throw socketExceptionFor(raw->error(), raw->errorString(), host, port);
    }
    ConnectAttempt attempt;
    // The socket is the context: once it is gone, neither slot runs.
    attempt.watch(QObject::connect(raw, &QTcpSocket::connected, raw, attempt.succeed()));
    attempt.watch(
        QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                         [fail = attempt.fail(), raw, host, port](QAbstractSocket::SocketError error) {
                             fail(std::make_exception_ptr(socketExceptionFor(error, raw->errorString(), host, port)));
                         }));
    raw->connectToHost(host, port);
    auto connected = attempt.wait(
        *m_scheduler, timeout,
        QStringLiteral("Connection to %1:%2 timed out after %3 ms").arg(host).arg(port).arg(timeout.count()),
        [raw] { raw->abort(); });
    co_await std::move(connected);
    co_return std::make_unique<QtTcpConnection>(std::move(socket));
}

} // namespace tovrin
