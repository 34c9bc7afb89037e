#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/identity_probe_message.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <memory>
#include <optional>

namespace tovrin::test {

// A peer's WebSocket server as far as reachability probes see it: it answers "identify" with the device
// id it is given, or with nothing at all (a stranger's server that merely listens). Keeps count of the
// connections it holds. Free of GoogleTest; main thread only.
class IdentityAnsweringServer {
public:
    explicit IdentityAnsweringServer(std::optional<QString> deviceId)
        : m_deviceId(std::move(deviceId)),
          m_server(std::make_unique<QWebSocketServer>(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode)) {
        QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(), [this] { accept(); });
    }
    // The server's sockets are its children and go with it.
    ~IdentityAnsweringServer() {
        for (const QPointer<QWebSocket>& socket : std::as_const(m_sockets)) {
            if (socket) {
                socket->abort();
            }
        }
    }
    IdentityAnsweringServer(const IdentityAnsweringServer&) = delete;
    IdentityAnsweringServer& operator=(const IdentityAnsweringServer&) = delete;

    bool listen(const QHostAddress& address, quint16 port) { return m_server->listen(address, port); }
    quint16 port() const { return m_server->serverPort(); }
    void close() { m_server->close(); }
    // Who it says it is from now on; none: it answers nothing.
    void setDeviceId(std::optional<QString> deviceId) { m_deviceId = std::move(deviceId); }

    int identifyRequests() const { return m_requests; }
    int connectionsSeen() const { return m_seen; }

private:
    void accept() {
        while (QWebSocket* socket = m_server->nextPendingConnection()) {
            ++m_seen;
            m_sockets.append(socket);
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [this, socket](const QString& text) { onText(socket, text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [socket] { socket->deleteLater(); });
        }
        m_sockets.removeIf([](const QPointer<QWebSocket>& socket) { return socket.isNull(); });
    }

    void onText(QWebSocket* socket, const QString& text) {
        try {
            const WsMessage message = WsMessage::fromJson(parseJson(text));
            if (!IdentityProbeMessage::isRequest(message)) {
                return;
            }
            ++m_requests;
            if (m_deviceId) {
                socket->sendTextMessage(
                    IdentityProbeMessage::answer(*m_deviceId, DateTime::fromMillisecondsSinceEpoch(0, true)).toJson());
            }
        } catch (...) {
            // Not an envelope: a stand-in ignores it as a peer would.
        }
    }

    std::optional<QString> m_deviceId;
    std::unique_ptr<QWebSocketServer> m_server;
    QList<QPointer<QWebSocket>> m_sockets;
    int m_requests = 0;
    int m_seen = 0;
};

} // namespace tovrin::test
