#pragma once

#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/network/tcp_connector.h"

#include <QAbstractSocket>

#include <memory>

namespace tovrin {

class SocketException;

// TCP connects on QTcpSocket. A failure the platform reports (a refused connect among them) ends the
// wait at once; the time limit runs on the scheduler.
class QtTcpConnector final : public TcpConnector {
public:
    explicit QtTcpConnector(std::shared_ptr<Scheduler> scheduler);

    QCoro::Task<std::unique_ptr<TcpConnection>> connect(QString host, quint16 port, std::chrono::milliseconds timeout,
                                                        std::optional<QString> sourceAddress) override;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

// The SocketException for a socket error Qt reported while connecting to host:port, with the operating
// system's error code where the kind of error has one.
SocketException socketExceptionFor(QAbstractSocket::SocketError error, const QString& text, const QString& host,
                                   quint16 port);

} // namespace tovrin
