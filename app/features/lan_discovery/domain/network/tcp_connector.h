#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tovrin {

// A connected TCP connection as the dialer hands it out.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;

    // The local end the connection left from.
    virtual QString localAddress() const = 0;
    virtual quint16 localPort() const = 0;
    // Closes the connection and waits until it is closed; never throws.
    virtual QCoro::Task<void> close() = 0;
    // The platform socket, for callers that talk over it; null for connections without one.
    virtual QTcpSocket* socket() = 0;
};

// The platform's TCP connect.
class TcpConnector {
public:
    virtual ~TcpConnector() = default;

    // Connects to host:port, leaving from sourceAddress when one is given. Throws SocketException when the
    // platform reports the connect failed (refused, unreachable, no such host) and TimeoutException when it
    // has not completed within timeout; the attempt is abandoned either way.
    virtual QCoro::Task<std::unique_ptr<TcpConnection>>
    connect(QString host, quint16 port, std::chrono::milliseconds timeout, std::optional<QString> sourceAddress) = 0;
};

} // namespace tovrin
