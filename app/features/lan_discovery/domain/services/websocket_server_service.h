#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// One frame from one connection: the server's id of the connection (not the peer's device id).
struct IncomingWsMessage {
    QString clientId;
    WsMessage message;
    // The connection's remote address when the frame arrived; the client may have left since.
    std::optional<QString> remoteAddress;
};

// What a self-probe of the listener found.
enum class ListenerProbe {
    listening, // a loopback connect to the bound port succeeded
    dead,      // it failed or timed out, or the server is not running
    // No socket could be made for the probe (too many open files, no memory): it says nothing about the
    // listener, and restarting it would only make things worse.
    outOfResources,
};

// The WebSocket server that peers dial. Every frame is a WsMessage; the server answers "ping" itself
// and hands every other frame to the listeners of incomingMessages. None of the sending or control
// operations throws to its caller.
class WebSocketServerService {
public:
    virtual ~WebSocketServerService() = default;

    // Binds the first free port of the server's range unless running; the bound port.
    virtual QCoro::Task<int> start(int requestedPort) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<int> restart() = 0;
    // Whether a loopback TCP connect to the bound port succeeds within 2 s.
    virtual QCoro::Task<ListenerProbe> probeListening() = 0;
    // Whether the server believes itself bound, and to which port; a probe says whether it really is.
    virtual bool isRunning() const { return false; }
    virtual std::optional<int> port() const { return std::nullopt; }

    virtual QCoro::Task<void> sendToClient(QString clientId, WsMessage message) = 0;
    // Sends a ready JSON text as it stands (prebuilt file chunks).
    virtual QCoro::Task<void> sendRawJsonToClient(QString clientId, QString json) = 0;
    virtual QCoro::Task<void> broadcast(WsMessage message) = 0;
    virtual QCoro::Task<void> disconnectClient(QString clientId) = 0;
    // As disconnectClient, closing with the given WebSocket close code and reason (a client that broke
    // the protocol, for example 1003 for a batch too large).
    virtual QCoro::Task<void> closeClient(QString clientId, int closeCode, QString reason) = 0;

    virtual bool isClientConnected(const QString& clientId) const = 0;
    virtual int connectedClientsCount() const = 0;
    virtual std::optional<QString> remoteAddressOf(const QString& clientId) const = 0;
    // What was sent to that connection and still waits to leave (the peer has not read it yet); 0 for
    // an unknown connection. A sender of a long run of frames holds back while this is high, since a
    // connection that leaves too much unread is closed.
    virtual qint64 unsentBytes(const QString& clientId) const {
        Q_UNUSED(clientId);
        return 0;
    }

    virtual Stream<IncomingWsMessage> incomingMessages() const = 0;
    virtual Stream<QString> clientConnected() const = 0;
    // May carry one connection's id twice (a forced disconnect, then the end of its stream).
    virtual Stream<QString> clientDisconnected() const = 0;
    virtual Stream<int> onPortChanged() const = 0;
};

} // namespace tovrin
