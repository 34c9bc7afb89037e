#pragma once

#include "features/lan_discovery/domain/network/tcp_connector.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

// The outgoing side of every LAN contact: plain TCP connects for reachability probes and WebSocket
// connections to peers. Addresses that are never LAN peers are refused before anything is sent.
// Texts are taken by value: the coroutines run on after the caller's temporaries are gone.
class LanDialer {
public:
    virtual ~LanDialer() = default;

    // A connected TCP connection to host:port. Throws SocketException when the host lies in a range that is
    // never a LAN peer (message "Address is not dialable on the LAN") or the platform reports the connect
    // failed, TimeoutException when it has not completed within timeout.
    virtual QCoro::Task<std::unique_ptr<TcpConnection>> connectSocket(QString host, quint16 port, QString purpose,
                                                                      std::chrono::milliseconds timeout) = 0;

    // An open WebSocket client connection to url (made with wsUrlFor). Throws SocketException when the
    // connection fails, TimeoutException when a timeout is given and the connect has not completed in it;
    // without one it waits as long as the platform's connect does.
    virtual QCoro::Task<std::unique_ptr<QWebSocket>>
    connectWebSocket(QString url, std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
};

} // namespace tovrin
