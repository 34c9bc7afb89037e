#pragma once

#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace tovrin {

// What an outgoing sync session needs of discovery: dialling a peer's WebSocket server, closing such a
// connection within a bound, telling discovery which address answered as the peer, and asking it to look
// for the peer again. Discovery implements it.
class OutboundPeerLink {
public:
    virtual ~OutboundPeerLink() = default;

    // "ws://host:port", an IPv6 host in brackets.
    virtual QString webSocketUrl(const QString& host, int port) const = 0;
    // An open connection; throws SocketException when it fails, TimeoutException after `timeout`.
    virtual QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString url,
                                                                      std::chrono::milliseconds timeout) = 0;
    // Closes and waits at most `wait` for the answer, then cuts the connection off.
    virtual QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds wait) = 0;
    // The address answered a signed handshake as this peer: evidence, not a claim.
    virtual void markPeerAddressVerified(QString peerId, QString address) = 0;
    // A throttled refresh of the peer list.
    virtual QCoro::Task<void> refreshPeerDiscovery() = 0;
};

} // namespace tovrin
