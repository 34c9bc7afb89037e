/*
 * Delivers one message to a peer over a WebSocket opened for that call, either with repeated
 * attempts or with a wait for the peer's acknowledgement. A plain attempt connects, writes, allows
 * time for the flush and closes; a failed one is followed by a jittered pause. The acknowledged
 * path writes once, waits up to 2 s for the matching frame, then parks the socket in a shared list
 * for a minute; if its connect or write fails, it turns to the plain path. Both test for a stop
 * again after connecting, since one can arrive while they are suspended. At quit, stop must
 * precede closeHeldSockets, or a waiting send could still park a socket.
 */
#include "features/changelog_sync/data/services/pin_changed_outgoing_sender_impl.h"

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/error/socket_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"

#include <QPointer>
#include <QScopeGuard>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace tovrin {

// The acknowledgement of one request: settled once, later settlements are ignored.
struct PinAckWait {
    // The matching frame, a lost connection, the deadline and a stop all compete to complete this;
    // true means acknowledged, and the first to arrive decides.
    Completer<bool> signal;
    void settle(bool acked) {
        if (!signal.isCompleted()) {
            signal.complete(acked);
        }
    }
};

namespace {

// The socket is deleted on a later turn of the loop: it may still be inside one of its own signals.
std::shared_ptr<QWebSocket> pinSenderOwnedSocket(std::unique_ptr<QWebSocket> socket) {
    return std::shared_ptr<QWebSocket>(socket.release(), [](QWebSocket* held) {
        // A shared pointer runs its custom deleter even when it was built from a null pointer, so
        // the test is needed.
        if (held != nullptr) {
            held->deleteLater();
        }
    });
}

// Writes one text frame; a socket that is no longer open fails the attempt.
void writePinSenderFrame(QWebSocket& socket, const QString& text) {
    if (socket.state() != QAbstractSocket::ConnectedState) {
        throw SocketException(QStringLiteral("WebSocket is not open for writing"), socket.peerAddress().toString(),
                              socket.peerPort());
    }
    // For an empty text a result of 0 bytes is correct, so only a non-empty text that wrote
    // nothing counts as a failure.
    if (socket.sendTextMessage(text) <= 0 && !text.isEmpty()) {
        throw SocketException(QStringLiteral("WebSocket write failed: %1").arg(socket.errorString()),
                              socket.peerAddress().toString(), socket.peerPort());
    }
}

// The frame rule of an acknowledged send's socket. Nothing the peer writes escapes from here.
void handlePinAckAwareFrame(const QString& text, const QString& requestId, const QString& ackType, PinAckWait& wait,
                            const std::function<void(const WsMessage&)>& onOtherFrame) {
    // A frame settles the wait only if both its type and its payload's request_id match. With
    // requestId "r1", an acknowledgement carrying "r2" falls through to onOtherFrame like any
    // other message, and JSON that is not an object is dropped.
    try {
        const Json value = parseJson(text);
        if (!value.is_object()) {
            return;
        }
        const auto type = value.find("type");
        if (type != value.end() && type->is_string() && type->get<QString>() == ackType) {
            const auto payload = value.find("payload");
            if (payload != value.end() && payload->is_object()) {
                const auto id = payload->find("request_id");
                if (id != payload->end() && id->is_string() && id->get<QString>() == requestId) {
                    // A late one completes a wait already given up: absorbed, never handed on.
                    wait.settle(true);
                    return;
                }
            }
        }
        const WsMessage other = WsMessage::fromJson(value);
        if (onOtherFrame) {
            onOtherFrame(other);
        }
    } catch (...) {
        // A frame of the wrong shape, or a failing listener, ends here.
    }
}

// The parameters are taken by value because the coroutine may outlive its caller: its own shared
// pointer keeps the socket alive until the close has ended. A failed close is logged and not
// rethrown, so closeHeldSockets can go on to the next socket.
QCoro::Task<void> closePinSenderHeldSocket(std::shared_ptr<OutboundPeerLink> link,
                                           std::shared_ptr<CategorizedLogger> log, std::shared_ptr<QWebSocket> socket,
                                           QString uri) {
    std::exception_ptr failure;
    try {
        const QPointer<QWebSocket> guarded(socket.get());
        co_await link->closeWebSocketWithin(guarded, PinChangedOutgoingSenderImpl::kCloseWait);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log->d(QStringLiteral("held-open socket close failed"),
               Json{{"uri", uri}, {"error", describeException(failure)}});
    }
}

} // namespace

// A null log falls back to the sync logger. m_waits is built from the member m_scheduler, not from
// the moved-from parameter, so m_scheduler must stay declared before m_waits.
PinChangedOutgoingSenderImpl::PinChangedOutgoingSenderImpl(std::shared_ptr<OutboundPeerLink> link,
                                                           std::shared_ptr<Scheduler> scheduler,
                                                           std::shared_ptr<RetryJitter> jitter,
                                                           std::shared_ptr<CategorizedLogger> log)
    : m_link(std::move(link)), m_scheduler(std::move(scheduler)), m_jitter(std::move(jitter)),
      m_log(log ? std::move(log) : AppLogger::sync()), m_waits(m_scheduler) {}

// A second call does nothing. The stopped state is set before any wait is settled or socket
// aborted, so a send resumed by these steps already sees the quit and starts no further attempt.
void PinChangedOutgoingSenderImpl::stop() {
    if (m_waits.isStopped()) {
        return;
    }
    // Read first, because sends that end during the stop lower the counter, and the log is to show
    // how many were under way when it began.
    const int pending = m_sendsInFlight;
    m_waits.stop();
    // Copies: settling and aborting run listeners at once.
    const auto ackWaits = m_ackWaits;
    for (const auto& weak : ackWaits) {
        if (const auto wait = weak.lock()) {
            wait->settle(false);
        }
    }
    const QList<QPointer<QWebSocket>> closing = m_closing;
    for (const QPointer<QWebSocket>& socket : closing) {
        if (socket) {
            socket->abort();
        }
    }
    if (pending > 0) {
        m_log->i(QStringLiteral("Pin and pairing sends stopped at quit"), Json{{"pending", pending}});
    }
}

// Once stopped, the socket is aborted without a closing handshake. Otherwise it is listed in
// m_closing for the length of the close, which is how a stop arriving in the meantime finds it and
// cuts it off.
QCoro::Task<void> PinChangedOutgoingSenderImpl::closeOrCut(std::shared_ptr<QWebSocket> socket) {
    if (!socket) {
        co_return;
    }
    if (m_waits.isStopped()) {
        socket->abort();
        co_return;
    }
    const QPointer<QWebSocket> guarded(socket.get());
    m_closing.append(guarded);
    // Runs on a normal end and on an exception alike, and also clears entries whose socket has
    // been deleted, since a QPointer turns null by itself.
    const auto tracked = qScopeGuard([this, guarded] {
        m_closing.removeIf([&guarded](const QPointer<QWebSocket>& held) { return !held || held == guarded; });
    });
    co_await m_link->closeWebSocketWithin(guarded, kCloseWait);
}

// Rethrows the stored exception to learn its type. Without an OS error code the answer is false,
// even if the message says "not connected"; a null pointer or another exception type also gives
// false, so those failures are retried.
bool PinChangedOutgoingSenderImpl::isUnretryableSocketFailure(std::exception_ptr error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const SocketException& e) {
        if (!e.osErrorCode()) {
            return false;
        }
        const int code = *e.osErrorCode();
        return code == 57 || code == 107 || code == 10057 ||
               e.message().toLower().contains(QLatin1String("not connected"));
    } catch (...) {
        return false;
    }
}

// Attempts below 1 or above 4 are clamped to the table's ends, and the factor runs from 0.6 up to
// just under 1.4. Attempt 1 with draw 0 gives 300 * 0.6 = 180 ms; attempt 6 with draw 0.25 uses
// the last entry, 4000 * 0.8 = 3200 ms.
std::chrono::milliseconds PinChangedOutgoingSenderImpl::pauseAfter(int attempt, double draw) {
    const std::size_t index =
        static_cast<std::size_t>(std::clamp(attempt, 1, static_cast<int>(kRetryPauses.size()))) - 1;
    const double factor = kJitterLow + kJitterSpan * draw;
    return std::chrono::milliseconds(std::llround(static_cast<double>(kRetryPauses[index].count()) * factor));
}

QCoro::Task<bool> PinChangedOutgoingSenderImpl::send(QString host, WsMessage message, int port,
                                                     std::optional<int> maxAttemptsOverride) {
    // The guard lowers the counter however the coroutine ends, so stop can report the sends still
    // under way.
    ++m_sendsInFlight;
    const auto counted = qScopeGuard([this] { --m_sendsInFlight; });
    co_return co_await sendWithRetries(std::move(host), std::move(message), port, maxAttemptsOverride);
}

// Returns true after the first attempt that gets through write, flush and close. It leaves
// m_sendsInFlight alone, since both callers have already counted the send.
QCoro::Task<bool> PinChangedOutgoingSenderImpl::sendWithRetries(QString host, WsMessage message, int port,
                                                                std::optional<int> maxAttemptsOverride) {
    const QString uri = m_link->webSocketUrl(host, port);
    const int attempts = maxAttemptsOverride.value_or(kDefaultMaxAttempts);
    // The message lives in the coroutine's frame, so this reference stays valid across the
    // suspensions below.
    const QString& type = message.type();
    const QString text = message.toJson();
    std::exception_ptr lastError;
    // With a limit of 0 or less no attempt is made, and the send ends as dropped with a null
    // error.
    for (int attempt = 1; attempt <= attempts && !m_waits.isStopped(); ++attempt) {
        std::shared_ptr<QWebSocket> socket;
        std::exception_ptr failure;
        bool connectedAfterQuit = false;
        try {
            std::unique_ptr<QWebSocket> opened = co_await m_link->connectWebSocket(uri, kConnectTimeout);
            socket = pinSenderOwnedSocket(std::move(opened));
            // The quit may have come while the connect was suspended; the loop's own test ran
            // before that.
            connectedAfterQuit = m_waits.isStopped();
            if (!connectedAfterQuit) {
                writePinSenderFrame(*socket, text);
                // The flush is not cut short by the quit: the frame written is let go out.
                co_await m_scheduler->delay(kFlushDelay);
                // A close that takes longer than its wait still leaves the frame delivered.
                co_await closeOrCut(socket);
            }
        } catch (...) {
            // C++ allows no co_await inside a catch block, so the exception is kept and the
            // closing and pausing happen after it.
            failure = std::current_exception();
        }
        if (connectedAfterQuit) {
            // Nothing more is sent once the quit began.
            socket->abort();
            break;
        }
        if (!failure) {
            m_log->d(type + QStringLiteral(" outgoing sent"), Json{{"uri", uri},
                                                                   {"type", type},
                                                                   {"attempt", attempt},
                                                                   {"maxAttempts", attempts},
                                                                   {"flushDelayMs", kFlushDelay.count()}});
            co_return true;
        }
        lastError = failure;
        m_log->d(type + QStringLiteral(" outgoing failed"), Json{{"uri", uri},
                                                                 {"type", type},
                                                                 {"attempt", attempt},
                                                                 {"maxAttempts", attempts},
                                                                 {"error", describeException(failure)}});
        // The socket is null when the connect itself failed. A failure while closing is only
        // logged and does not replace lastError, which keeps the cause of the failed attempt.
        if (socket) {
            std::exception_ptr closeFailure;
            try {
                co_await closeOrCut(socket);
            } catch (...) {
                closeFailure = std::current_exception();
            }
            if (closeFailure) {
                m_log->d(type + QStringLiteral(" outgoing socket close failed"),
                         Json{{"uri", uri},
                              {"error", describeException(closeFailure)},
                              {"stackTrace", currentStackTrace()}});
            }
        }
        // No pause follows the last attempt: with a limit of 3 there are pauses after attempts 1
        // and 2 only.
        if (attempt < attempts) {
            if (isUnretryableSocketFailure(failure)) {
                m_log->d(type + QStringLiteral(" outgoing not retried — socket cannot connect"),
                         Json{{"uri", uri}, {"error", describeException(failure)}});
                break;
            }
            const std::chrono::milliseconds pause = pauseAfter(attempt, m_jitter->next());
            if (pause.count() > 0) {
                // This wait goes through m_waits rather than the scheduler directly, so stop can
                // end it early.
                const WaitOutcome paused = co_await m_waits.delay(pause);
                if (paused == WaitOutcome::stopped) {
                    break;
                }
            }
        }
    }
    // Reached when the attempts ran out, a failure was not worth retrying, or the quit ended the
    // loop. The quit is expected and logged at debug level; a message lost for another reason is a
    // warning.
    if (m_waits.isStopped()) {
        m_log->d(type + QStringLiteral(" outgoing not sent — quitting"),
                 Json{{"uri", uri},
                      {"type", type},
                      {"maxAttempts", attempts},
                      {"error", lastError ? Json(describeException(lastError)) : Json(nullptr)}});
        co_return false;
    }
    m_log->w(type + QStringLiteral(" outgoing dropped after retries"),
             Json{{"uri", uri},
                  {"type", type},
                  {"maxAttempts", attempts},
                  {"error", lastError ? Json(describeException(lastError)) : Json(nullptr)}});
    co_return false;
}

// In the result the first value tells whether the acknowledgement came, the second whether the
// frame was sent. A missing acknowledgement alone causes no resend: after 2 s of silence the
// result is false, true.
QCoro::Task<AckAwareSendResult>
PinChangedOutgoingSenderImpl::sendAwaitingAck(QString requestId, QString ackType, QString host,
                                              std::optional<int> maxAttemptsOverride, WsMessage message,
                                              std::function<void(const WsMessage&)> onOtherFrame, int port) {
    ++m_sendsInFlight;
    const auto counted = qScopeGuard([this] { --m_sendsInFlight; });
    const QString uri = m_link->webSocketUrl(host, port);
    const QString& type = message.type();
    if (m_waits.isStopped()) {
        m_log->d(type + QStringLiteral(" outgoing not sent — quitting"), Json{{"uri", uri}, {"type", type}});
        co_return AckAwareSendResult{false, false};
    }
    auto wait = std::make_shared<PinAckWait>();
    std::shared_ptr<QWebSocket> socket;
    std::exception_ptr failure;
    bool connectedAfterQuit = false;
    try {
        std::unique_ptr<QWebSocket> opened = co_await m_link->connectWebSocket(uri, kConnectTimeout);
        socket = pinSenderOwnedSocket(std::move(opened));
        connectedAfterQuit = m_waits.isStopped();
        if (!connectedAfterQuit) {
            // The listeners capture the wait but not the shared socket pointer, which would make
            // the socket keep itself alive through its own connections. They are attached before
            // the write, so no early answer is missed.
            QWebSocket* raw = socket.get();
            // The socket is the context: the listener lasts exactly as long as the held-open connection.
            QObject::connect(raw, &QWebSocket::textMessageReceived, raw,
                             [wait, requestId, ackType, onOtherFrame](const QString& text) {
                                 handlePinAckAwareFrame(text, requestId, ackType, *wait, onOtherFrame);
                             });
            // A lost connection or a socket error ends the wait at once instead of letting it run
            // to the deadline.
            QObject::connect(raw, &QWebSocket::disconnected, raw, [wait] { wait->settle(false); });
            QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw,
                             [wait](QAbstractSocket::SocketError) { wait->settle(false); });
            writePinSenderFrame(*raw, message.toJson());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (connectedAfterQuit) {
        // Nothing more is sent once the quit began.
        socket->abort();
        m_log->d(type + QStringLiteral(" outgoing not sent — quitting"), Json{{"uri", uri}, {"type", type}});
        co_return AckAwareSendResult{false, false};
    }
    if (failure) {
        m_log->d(QStringLiteral("outgoing (ack-aware) failed — falling back to plain retry send"),
                 Json{{"uri", uri}, {"type", type}, {"error", describeException(failure)}});
        if (socket) {
            try {
                co_await closeOrCut(socket);
            } catch (...) {
                // The fallback opens its own connection; this one is dropped either way.
            }
        }
        // The fallback has its own full set of attempts, so a limit of 3 can mean four connects in
        // all. It listens for no answer, hence the first value is false even when the message was
        // delivered. Calling send here would count this send twice.
        const bool delivered = co_await sendWithRetries(host, message, port, maxAttemptsOverride);
        co_return AckAwareSendResult{false, delivered};
    }
    // The quit ends the acknowledgement wait too.
    m_ackWaits.push_back(wait);
    Timer deadline = m_scheduler->singleShot(kAckWait, [wait] { wait->settle(false); });
    const bool acked = co_await wait->signal.future();
    deadline.cancel();
    // Removes this call's entry together with those whose wait no longer exists.
    std::erase_if(m_ackWaits, [&wait](const std::weak_ptr<PinAckWait>& held) {
        const auto alive = held.lock();
        return !alive || alive == wait;
    });
    // The frame had already been written, so the second value is true, and acked stays true if the
    // answer came before the quit.
    if (m_waits.isStopped()) {
        // Not held open for answers that nobody would read: cut off now.
        socket->abort();
        m_log->d(QStringLiteral("outgoing sent (ack-aware)"),
                 Json{{"uri", uri}, {"type", type}, {"ackType", ackType}, {"acked", acked}, {"heldOpenMs", 0}});
        co_return AckAwareSendResult{acked, true};
    }
    // The listener stays attached, so for another 60 s later frames still reach onOtherFrame.
    holdOpen(socket, uri);
    m_log->d(
        QStringLiteral("outgoing sent (ack-aware)"),
        Json{{"uri", uri}, {"type", type}, {"ackType", ackType}, {"acked", acked}, {"heldOpenMs", kHoldOpen.count()}});
    co_return AckAwareSendResult{acked, true};
}

// The list owns the socket and its timer until the timer fires or closeHeldSockets takes them. The
// timer's callback holds the list weakly, since the timer is itself stored there, and does nothing
// if the sender is gone.
void PinChangedOutgoingSenderImpl::holdOpen(std::shared_ptr<QWebSocket> socket, QString uri) {
    // A timer, not a suspended wait: at quit nothing is left waiting out the minute.
    std::weak_ptr<std::vector<HeldSocket>> held = m_held;
    // Used only to compare addresses, never dereferenced, so it does no harm if the entry has
    // already been taken out.
    QWebSocket* key = socket.get();
    Timer closing = m_scheduler->singleShot(kHoldOpen, [held, key, link = m_link, log = m_log] {
        const auto list = held.lock();
        if (!list) {
            return;
        }
        const auto found = std::find_if(list->begin(), list->end(),
                                        [key](const HeldSocket& entry) { return entry.socket.get() == key; });
        if (found == list->end()) {
            return;
        }
        // The entry's timer is the one running: dropping it here is safe.
        HeldSocket due = std::move(*found);
        list->erase(found);
        detach(closePinSenderHeldSocket(link, log, std::move(due.socket), std::move(due.uri)),
               QStringLiteral("pin sender held-open socket"));
    });
    m_held->push_back(HeldSocket{std::move(socket), std::move(uri), std::move(closing)});
}

// Swapping the list out first keeps the loop independent of m_held during the suspensions, and a
// timer that still fires finds no entry. The sockets are closed one after another, so three
// unresponsive peers can take about 3 * 2 = 6 s.
QCoro::Task<void> PinChangedOutgoingSenderImpl::closeHeldSockets() {
    std::vector<HeldSocket> due;
    due.swap(*m_held);
    for (HeldSocket& entry : due) {
        entry.closing.cancel();
    }
    for (HeldSocket& entry : due) {
        co_await closePinSenderHeldSocket(m_link, m_log, std::move(entry.socket), entry.uri);
    }
}

std::shared_ptr<PinChangedOutgoingSender> createPinChangedOutgoingSender(std::shared_ptr<OutboundPeerLink> link,
                                                                         std::shared_ptr<Scheduler> scheduler,
                                                                         std::shared_ptr<RetryJitter> jitter) {
    return std::make_shared<PinChangedOutgoingSenderImpl>(std::move(link), std::move(scheduler), std::move(jitter),
                                                          AppLogger::sync());
}

} // namespace tovrin
