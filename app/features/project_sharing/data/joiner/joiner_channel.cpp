/*
 * Wraps one WebSocket to the owner: listen() connects its signals to callbacks, send() writes
 * messages, and close() waits a limited time for the closing handshake. Each round of listening
 * has its own shared flag, which the handlers check before calling out. Clearing it silences
 * signals that are already queued, which disconnecting alone does not do.
 */
#include "features/project_sharing/data/joiner/joiner_channel.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/network/tcp_dead_link.h"

#include <QWebSocket>

namespace tovrin {

JoinerChannel::JoinerChannel(std::unique_ptr<QWebSocket> socket, QString name)
    : m_socket(std::move(socket)), m_name(std::move(name)) {}

JoinerChannel::~JoinerChannel() {
    stopListening();
    if (m_socket) {
        QWebSocket* raw = m_socket.release();
        // Connections are dropped before the abort, so that the signals it raises reach nobody
        // while the channel is being destroyed.
        raw->disconnect();
        raw->abort();
        // The socket may be inside one of its own signals: freed on a later turn.
        raw->deleteLater();
    }
}

void JoinerChannel::listen(std::function<void(const QString&)> onText, std::function<void(const QString&)> onError,
                           std::function<void()> onClosed, std::shared_ptr<TaggedLogger> log) {
    // Without this a second call would leave the old handlers connected and each frame would be
    // delivered twice.
    stopListening();
    auto alive = std::make_shared<bool>(true);
    m_listeningAlive = alive;
    QWebSocket* raw = m_socket.get();
    // A link that goes silent (a cable pulled, a switch gone) would otherwise leave this connection
    // open until the receive timer gives the whole join up: it ends as a drop, and the join reconnects.
    if (const QString failure = endWhenLinkGoesSilent(*raw, kSilentLinkLimit); !failure.isEmpty()) {
        log->w(QStringLiteral("Cannot watch the owner connection for a silent link"), Json{{"reason", failure}});
    }
    m_listening.push_back(QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                                           [alive, onText = std::move(onText)](const QString& text) {
                                               if (*alive) {
                                                   onText(text);
                                               }
                                           }));
    m_listening.push_back(
        QObject::connect(raw, &QWebSocket::binaryMessageReceived, raw, [alive, log](const QByteArray& bytes) {
            if (*alive) {
                log->w(QStringLiteral("Ignoring binary frame from owner"), Json{{"bytes", bytes.size()}});
            }
        }));
    m_listening.push_back(
        QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw,
                         [alive, raw, log, onError = std::move(onError)](QAbstractSocket::SocketError) {
                             if (!*alive) {
                                 return;
                             }
                             if (isSilentLinkError(*raw)) {
                                 // Not an error of the stream: the end that follows is handled as a drop.
                                 log->w(QStringLiteral("Owner connection went silent — treating it as dropped"),
                                        Json{{"error", raw->errorString()},
                                             {"limitSeconds", static_cast<int>(kSilentLinkLimit.count())}});
                                 return;
                             }
                             // The flag stays set after an error, so the end of the connection is
                             // still reported afterwards.
                             onError(raw->errorString());
                         }));
    // The end is handed on from a later turn: the listener may free this channel.
    m_listening.push_back(QObject::connect(
        raw, &QWebSocket::disconnected, raw,
        [alive, onClosed = std::move(onClosed)]() {
            // Cleared before the call, so the end is told once and no later signal reaches the
            // listeners.
            if (*alive) {
                *alive = false;
                onClosed();
            }
        },
        Qt::QueuedConnection));
}

void JoinerChannel::stopListening() {
    if (m_listeningAlive) {
        *m_listeningAlive = false;
        m_listeningAlive.reset();
    }
    // The flag is cleared first; a queued end may already be on its way and would still run after
    // its connection is gone.
    for (const QMetaObject::Connection& connection : m_listening) {
        QObject::disconnect(connection);
    }
    m_listening.clear();
}

bool JoinerChannel::isOpen() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool JoinerChannel::send(const WsSyncMessage& message) {
    if (!isOpen()) {
        return false;
    }
    // A positive byte count means the text was handed to the socket, not that the owner has
    // received it.
    return m_socket->sendTextMessage(message.toJson()) > 0;
}

// The caller has to keep the channel alive until the task ends, since m_socket is read again after
// the wait.
QCoro::Task<void> JoinerChannel::close(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds limit,
                                       std::shared_ptr<TaggedLogger> log) {
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
        co_return;
    }
    QWebSocket* raw = m_socket.get();
    // The copies in both handlers share one state: whichever of the closed connection and the time
    // limit comes first decides the result, and the checks stop the other from completing it
    // twice.
    Completer<bool> closed;
    const QMetaObject::Connection watching = QObject::connect(raw, &QWebSocket::disconnected, raw, [closed]() mutable {
        if (!closed.isCompleted()) {
            closed.complete(true);
        }
    });
    const Timer limitTimer = scheduler->singleShot(limit, [closed]() mutable {
        if (!closed.isCompleted()) {
            closed.complete(false);
        }
    });
    raw->close();
    // If close() leaves the socket unconnected at once, the wait ends here instead of depending on
    // the signal.
    if (raw->state() == QAbstractSocket::UnconnectedState && !closed.isCompleted()) {
        closed.complete(true);
    }
    auto waiting = closed.future();
    const bool inTime = co_await std::move(waiting);
    QObject::disconnect(watching);
    if (!inTime) {
        log->d(QStringLiteral("Ignoring WebSocket close failure"),
               Json{{"error", QStringLiteral("close not answered within %1 ms").arg(limit.count())}});
        if (m_socket) {
            // Drops the connection without waiting any longer for the closing handshake.
            m_socket->abort();
        }
    }
}

} // namespace tovrin
