#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

class CategorizedLogger;
class WallClock;

// Which frame a wait takes; every other frame stays queued for a later wait.
class FrameExpectation {
public:
    // "sync_accept" or "sync_reject".
    static FrameExpectation negotiationAnswer();
    static FrameExpectation batchAck(qint64 batchIndex);
    static FrameExpectation fileAck(const QString& imageId);
    static FrameExpectation fileResume(const QString& imageId);
    // "file_ack" or "file_resume" for this image.
    static FrameExpectation fileAnswer(const QString& imageId);
    // Any frame of these types (a receive loop).
    static FrameExpectation anyOf(const QStringList& types);
    // The next frame, whatever its type (keep-alive and broadcasts never reach a wait).
    static FrameExpectation any();

    bool accepts(const WsChangelogMessage& frame) const { return m_accepts(frame); }
    const QString& description() const { return m_description; }

private:
    FrameExpectation(QString description, std::function<bool(const WsChangelogMessage&)> accepts)
        : m_description(std::move(description)), m_accepts(std::move(accepts)) {}

    QString m_description;
    std::function<bool(const WsChangelogMessage&)> m_accepts;
};

// The one reader of a sync socket, shared by negotiation, receiving and sending: frames are decoded
// under the LAN frame rule as they arrive and kept in order until a wait takes them. Keep-alive frames
// are dropped, pairing and pin broadcasts go to their own handler; neither ever answers a wait nor
// moves its deadline.
class FrameQueue {
public:
    // Frames held unread are bounded: a peer that sends more than this many characters nobody waits
    // for loses the connection ("unread-frames").
    static constexpr qsizetype kMaxQueuedCharacters = 16777216;

    using BroadcastHandler = std::function<void(const WsChangelogMessage&)>;

    FrameQueue(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
               std::shared_ptr<CategorizedLogger> log);
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Reads `socket` from now on; the queue closes when the socket does.
    void attach(QWebSocket* socket);
    void setBroadcastHandler(BroadcastHandler handler) { m_broadcasts = std::move(handler); }

    // One received text frame. A frame above the length rule closes the socket as "oversized-frame";
    // a malformed one is skipped with a warning.
    void pushText(const QString& text);
    void pushBinary(const QByteArray& bytes);
    // No more frames will come; waits end with SyncConnectionException (connectionLost).
    void close(const QString& reason);

    // The first queued or arriving frame that `expectation` accepts, taken out of the queue. Nothing
    // when `deadline` passes first; then nothing was consumed. Throws SyncConnectionException
    // (connectionLost) when the connection is or becomes closed. One wait at a time.
    QCoro::Task<std::optional<WsChangelogMessage>> next(DateTime deadline, FrameExpectation expectation);

    qsizetype queuedCount() const { return static_cast<qsizetype>(m_queue.size()); }
    const std::deque<WsChangelogMessage>& queued() const { return m_queue; }
    bool isClosed() const { return m_closeReason.has_value(); }
    const std::optional<QString>& closeReason() const { return m_closeReason; }

private:
    struct Waiter;

    void accept(WsChangelogMessage frame, qsizetype characters);
    std::optional<WsChangelogMessage> takeMatching(const FrameExpectation& expectation);
    void wake();

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    QPointer<QWebSocket> m_socket;
    std::unique_ptr<QObject> m_context;
    BroadcastHandler m_broadcasts;
    std::deque<WsChangelogMessage> m_queue;
    std::deque<qsizetype> m_sizes;
    qsizetype m_queuedCharacters = 0;
    std::optional<QString> m_closeReason;
    std::shared_ptr<Waiter> m_waiter;
};

} // namespace tovrin
