#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tovrin {

// How the server side of sync reaches the WebSocket server every peer dials: its incoming frames, its
// sends and disconnects, and its disconnect events (which may name one client twice).
struct SyncRequestServerChannel {
    using FrameListener = std::function<void(const QString& clientId, const WsMessage& message)>;
    using ErrorListener = std::function<void(std::exception_ptr error)>;

    // Listens to every frame any client sends until the subscription ends.
    std::function<Subscription(FrameListener onFrame, ErrorListener onError)> listenIncoming;
    std::function<QCoro::Task<void>(QString clientId, WsMessage message)> sendToClient;
    std::function<QCoro::Task<void>(QString clientId)> disconnectClient;
    // Closes the client's connection with a close code and reason (a peer that broke the protocol).
    std::function<QCoro::Task<void>(QString clientId, int closeCode, QString reason)> closeClient;
    Stream<QString> clientDisconnected;
};

} // namespace tovrin
