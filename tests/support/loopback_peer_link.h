#pragma once

#include "core/domain/services/discovery/outbound_peer_link.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace tovrin::test {

// Dials every peer at one loopback port, whatever its address; counts the closes it is asked for and
// records the addresses a session reports as verified ("peer@address").
class LoopbackPeerLink final : public OutboundPeerLink {
public:
    explicit LoopbackPeerLink(quint16 port) : m_port(port) {}
    QString webSocketUrl(const QString&, int) const override { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString url, std::chrono::milliseconds) override {
        auto socket = std::make_unique<QWebSocket>();
        socket->open(QUrl(url));
        co_await qCoro(socket.get(), &QWebSocket::connected);
        co_return socket;
    }
    QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds) override {
        ++closes;
        if (socket) {
            socket->close();
        }
        co_return true;
    }
    void markPeerAddressVerified(QString peerId, QString address) override {
        verified << peerId + QLatin1Char('@') + address;
    }
    QCoro::Task<void> refreshPeerDiscovery() override { co_return; }

    int closes = 0;
    QStringList verified;

private:
    quint16 m_port;
};

} // namespace tovrin::test
