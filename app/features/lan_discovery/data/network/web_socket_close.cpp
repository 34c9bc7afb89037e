/*
 * Closes a web socket in a coroutine that goes on at whichever comes first: the disconnect, the
 * socket's destruction or the deadline.
 */
#include "features/lan_discovery/data/network/web_socket_close.h"

#include "core/util/completer.h"

#include <QObject>

namespace tovrin {

QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, Scheduler& scheduler,
                                       std::chrono::milliseconds wait, QWebSocketProtocol::CloseCode code,
                                       QString reason) {
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState) {
        co_return true;
    }
    Completer<void> closed;
    // Up to three events may call this, but the completer takes one completion.
    auto finish = [closed]() mutable {
        if (!closed.isCompleted()) {
            closed.complete();
        }
    };
    // Lives in the coroutine's frame, so both connections end with it.
    QObject watcher;
    QObject::connect(socket, &QWebSocket::disconnected, &watcher, finish);
    QObject::connect(socket, &QObject::destroyed, &watcher, finish);
    Timer deadline = scheduler.singleShot(wait, finish);
    // Connected beforehand, since close() may disconnect at once.
    socket->close(code, reason);
    auto answered = closed.future();
    co_await std::move(answered);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
        co_return false;
    }
    co_return true;
}

} // namespace tovrin
