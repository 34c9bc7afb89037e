/*
 * Turns the raw messages of a socket into typed frames and hands them to one wait at a time. Each
 * parsed frame goes through accept, which drops it, passes it to the broadcast handler, gives it
 * to the pending wait or queues it. next searches the queue first and otherwise suspends on a
 * Waiter, which accept, close or the deadline timer finishes, whichever comes first. After
 * closing, no new frame is taken in, but queued ones can still be read. Nothing is locked, so all
 * calls belong on one thread.
 */
#include "features/changelog_sync/data/network/frame_queue.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

#include <QWebSocket>

namespace tovrin {

namespace {

const QString kUnreadFrames = QStringLiteral("unread-frames");

bool frameQueueIsKeepAlive(const QString& type) {
    return type == QLatin1String(ws_type::ping) || type == QLatin1String(ws_type::pong);
}

// A type listed here never reaches the queue or a wait, so no FrameExpectation can match it.
bool frameQueueIsBroadcast(const QString& type) {
    return type == QLatin1String(ws_type::pinChanged) || type == QLatin1String(ws_type::pairRequest) ||
           type == QLatin1String(ws_type::pairRequestAck) || type == QLatin1String(ws_type::pairResponse) ||
           type == QLatin1String(ws_type::pairRevoked);
}

// Gives nothing when the payload or key is missing or the value is not a string. An empty optional
// never equals an id, so the expectations below simply refuse such a frame.
std::optional<QString> frameQueuePayloadText(const WsChangelogMessage& frame, const char* key) {
    const Json* payload = frame.payload();
    if (payload == nullptr) {
        return std::nullopt;
    }
    const auto found = payload->find(key);
    if (found == payload->end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// Only a JSON integer counts: for batch 3 a batchIndex of 3 matches, while "3" and 3.0 give
// nothing and the frame is refused.
std::optional<qint64> frameQueuePayloadInt(const WsChangelogMessage& frame, const char* key) {
    const Json* payload = frame.payload();
    if (payload == nullptr) {
        return std::nullopt;
    }
    const auto found = payload->find(key);
    if (found == payload->end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<qint64>();
}

SyncConnectionException frameQueueClosedError(const QString& reason) {
    return SyncConnectionException(QStringLiteral("Connection closed: %1").arg(reason), SyncErrorCode::connectionLost);
}

} // namespace

FrameExpectation FrameExpectation::negotiationAnswer() {
    return FrameExpectation(QStringLiteral("sync_accept or sync_reject"), [](const WsChangelogMessage& frame) {
        return frame.type() == QLatin1String(ws_type::syncAccept) || frame.type() == QLatin1String(ws_type::syncReject);
    });
}

FrameExpectation FrameExpectation::batchAck(qint64 batchIndex) {
    return FrameExpectation(QStringLiteral("batch_ack %1").arg(batchIndex),
                            [batchIndex](const WsChangelogMessage& frame) {
                                return frame.type() == QLatin1String(ws_type::batchAck) &&
                                       frameQueuePayloadInt(frame, "batchIndex") == batchIndex;
                            });
}

FrameExpectation FrameExpectation::fileAck(const QString& imageId) {
    // The id is captured by value because the expectation is stored in a Waiter and may outlive
    // the caller's string.
    return FrameExpectation(QStringLiteral("file_ack %1").arg(imageId), [imageId](const WsChangelogMessage& frame) {
        return frame.type() == QLatin1String(ws_type::fileAck) && frameQueuePayloadText(frame, "imageId") == imageId;
    });
}

FrameExpectation FrameExpectation::fileResume(const QString& imageId) {
    return FrameExpectation(QStringLiteral("file_resume %1").arg(imageId), [imageId](const WsChangelogMessage& frame) {
        return frame.type() == QLatin1String(ws_type::fileResume) && frameQueuePayloadText(frame, "imageId") == imageId;
    });
}

// Accepts whichever of the two answers comes first, so the caller has to check the type of the
// frame it gets.
FrameExpectation FrameExpectation::fileAnswer(const QString& imageId) {
    return FrameExpectation(QStringLiteral("file_ack or file_resume %1").arg(imageId),
                            [imageId](const WsChangelogMessage& frame) {
                                return (frame.type() == QLatin1String(ws_type::fileAck) ||
                                        frame.type() == QLatin1String(ws_type::fileResume)) &&
                                       frameQueuePayloadText(frame, "imageId") == imageId;
                            });
}

// An empty list accepts no frame, so such a wait can end only by deadline or close.
FrameExpectation FrameExpectation::anyOf(const QStringList& types) {
    return FrameExpectation(types.join(QStringLiteral(" or ")),
                            [types](const WsChangelogMessage& frame) { return types.contains(frame.type()); });
}

FrameExpectation FrameExpectation::any() {
    return FrameExpectation(QStringLiteral("any frame"), [](const WsChangelogMessage&) { return true; });
}

// One pending wait. Whoever finishes it first takes it out of m_waiter, so done is completed only
// once.
struct FrameQueue::Waiter {
    explicit Waiter(FrameExpectation wanted) : expectation(std::move(wanted)) {}
    FrameExpectation expectation;
    // Nothing: the deadline passed.
    Completer<std::optional<WsChangelogMessage>> done;
    Timer timer;
};

FrameQueue::FrameQueue(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                       std::shared_ptr<CategorizedLogger> log)
    : m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)), m_log(std::move(log)),
      m_context(std::make_unique<QObject>()) {}

// The context goes first, which cuts the socket's signals off from this object. Closing then fails
// a pending wait with an exception instead of leaving its coroutine suspended for good.
FrameQueue::~FrameQueue() {
    m_context.reset();
    if (!m_closeReason) {
        close(QStringLiteral("closed"));
    }
}

void FrameQueue::attach(QWebSocket* socket) {
    m_socket = socket;
    QObject::connect(socket, &QWebSocket::textMessageReceived, m_context.get(),
                     [this](const QString& text) { pushText(text); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, m_context.get(),
                     [this](const QByteArray& bytes) { pushBinary(bytes); });
    QObject::connect(socket, &QWebSocket::disconnected, m_context.get(), [this] {
        // Qt closes with 1009 a frame above the transport cap, before reading it.
        const bool tooLong = m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
        // A frame refused by the transport gets the same reason as one refused by parseWsFrame, so
        // callers see a single reason for both.
        close(tooLong ? QString::fromLatin1(kWsOversizedFrameReason) : QStringLiteral("remote-close"));
    });
}

void FrameQueue::pushText(const QString& text) {
    if (m_closeReason) {
        return;
    }
    try {
        const std::optional<Json> value = parseWsFrame(text);
        // An empty result means the frame is too long and ends the connection; a malformed frame
        // throws instead and is only skipped.
        if (!value) {
            m_log->w(QStringLiteral("Dropping oversized WebSocket frame"),
                     Json{{"frame_chars", static_cast<qint64>(text.size())}});
            if (m_socket) {
                m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QString::fromLatin1(kWsOversizedFrameReason));
            }
            // close keeps the first reason it is given, so a later disconnected signal cannot turn
            // this one into "remote-close".
            close(QString::fromLatin1(kWsOversizedFrameReason));
            return;
        }
        accept(WsChangelogMessage::fromValue(*value, m_wallClock->now()), text.size());
    } catch (const std::exception& error) {
        // Only the frame's length and at most 200 characters of the error are logged, not the
        // frame itself.
        m_log->w(QStringLiteral("Skipping malformed WS message: %1").arg(QString::fromUtf8(error.what()).left(200)),
                 Json{{"length", static_cast<qint64>(text.size())}});
    }
}

void FrameQueue::pushBinary(const QByteArray& bytes) {
    if (m_closeReason) {
        return;
    }
    try {
        const std::optional<Json> value = parseWsFrame(bytes);
        if (!value) {
            m_log->w(QStringLiteral("Dropping oversized WebSocket frame"),
                     Json{{"frame_bytes", static_cast<qint64>(bytes.size())}});
            if (m_socket) {
                m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QString::fromLatin1(kWsOversizedFrameReason));
            }
            close(QString::fromLatin1(kWsOversizedFrameReason));
            return;
        }
        // The size is in bytes here but in UTF-16 units in pushText; both count towards the same
        // kMaxQueuedCharacters.
        accept(WsChangelogMessage::fromValue(*value, m_wallClock->now()), bytes.size());
    } catch (const std::exception& error) {
        m_log->w(QStringLiteral("Skipping malformed WS message: %1").arg(QString::fromUtf8(error.what()).left(200)),
                 Json{{"length", static_cast<qint64>(bytes.size())}});
    }
}

void FrameQueue::accept(WsChangelogMessage frame, qsizetype characters) {
    if (frameQueueIsKeepAlive(frame.type())) {
        return;
    }
    if (frameQueueIsBroadcast(frame.type())) {
        // Without a handler the broadcast is discarded, not kept for one set later.
        if (m_broadcasts) {
            m_broadcasts(frame);
        }
        return;
    }
    // Direct delivery does not overtake an older match: next has already searched the queue before
    // waiting, and frames queued since then were refused by this same expectation.
    if (m_waiter && m_waiter->expectation.accepts(frame)) {
        // Moving empties m_waiter before the wait is completed. The resumed caller may call next
        // again at once, which would throw if the old wait were still registered.
        const std::shared_ptr<Waiter> waiter = std::move(m_waiter);
        waiter->timer = Timer();
        waiter->done.complete(std::optional<WsChangelogMessage>(std::move(frame)));
        return;
    }
    // Checked before adding, and a total equal to the limit still fits: with 16777000 queued, a
    // frame of 216 is kept and one of 217 closes the connection. That last frame is dropped.
    if (m_queuedCharacters + characters > kMaxQueuedCharacters) {
        m_log->w(QStringLiteral("Closing sync connection — too many unread frames"),
                 Json{{"queued", static_cast<qint64>(m_queue.size())}, {"queuedChars", m_queuedCharacters}});
        if (m_socket) {
            m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, kUnreadFrames);
        }
        close(kUnreadFrames);
        return;
    }
    // m_queue, m_sizes and m_queuedCharacters describe the same frames, so they change together
    // here and in takeMatching.
    m_queue.push_back(std::move(frame));
    m_sizes.push_back(characters);
    m_queuedCharacters += characters;
}

void FrameQueue::close(const QString& reason) {
    if (m_closeReason) {
        return;
    }
    // Set before the wait is failed, so a caller that resumes and asks again sees the queue as
    // closed. Queued frames are left in place.
    m_closeReason = reason;
    if (m_waiter) {
        const std::shared_ptr<Waiter> waiter = std::move(m_waiter);
        waiter->timer = Timer();
        waiter->done.completeError(std::make_exception_ptr(frameQueueClosedError(reason)));
    }
}

// Searches from the oldest frame, so of several matches the first to arrive is taken and the rest
// keep their order.
std::optional<WsChangelogMessage> FrameQueue::takeMatching(const FrameExpectation& expectation) {
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        if (expectation.accepts(m_queue[i])) {
            WsChangelogMessage frame = std::move(m_queue[i]);
            m_queuedCharacters -= m_sizes[i];
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(i));
            m_sizes.erase(m_sizes.begin() + static_cast<std::ptrdiff_t>(i));
            return frame;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<WsChangelogMessage>> FrameQueue::next(DateTime deadline, FrameExpectation expectation) {
    if (m_waiter) {
        throw StateError(QStringLiteral("A frame wait is already running"));
    }
    // Comes before the close and deadline checks, so an answer that arrived before the connection
    // ended, or before a deadline already past, is still delivered.
    if (std::optional<WsChangelogMessage> queued = takeMatching(expectation)) {
        co_return queued;
    }
    if (m_closeReason) {
        throw frameQueueClosedError(*m_closeReason);
    }
    // For example, 1500 microseconds left give a timer of (1500 + 999) / 1000 = 2 ms, while zero
    // or less returns nothing without suspending.
    const qint64 remainingMicros = deadline.difference(m_wallClock->now()).count();
    if (remainingMicros <= 0) {
        co_return std::nullopt;
    }
    auto waiter = std::make_shared<Waiter>(std::move(expectation));
    m_waiter = waiter;
    const std::weak_ptr<Waiter> weak = waiter;
    // Rounded up, so the wait never ends before the deadline.
    const std::chrono::milliseconds delay((remainingMicros + 999) / 1000);
    // The callback holds the Waiter weakly, because the Waiter holds this timer. It acts only if
    // that same Waiter is still pending, so a late firing cannot end a newer wait.
    waiter->timer = m_scheduler->singleShot(delay, [this, weak] {
        const std::shared_ptr<Waiter> timedOut = weak.lock();
        if (timedOut && m_waiter == timedOut) {
            m_waiter.reset();
            timedOut->done.complete(std::nullopt);
        }
    });
    // Keeps its own handle on the result and lets go of the Waiter, which then belongs to m_waiter
    // until accept, close or the timer takes it.
    const Completer<std::optional<WsChangelogMessage>> done = waiter->done;
    waiter.reset();
    // No member may be used after this point: the wait may have been ended by the destructor, with
    // the queue already going away.
    std::optional<WsChangelogMessage> answer = co_await done.future();
    co_return answer;
}

} // namespace tovrin
