/*
 * Sends a set of stored images or attachments over the client's socket and waits for the peer's
 * answers through the frame queue. Both public senders lead into one routine, which builds the
 * callbacks, runs the transfer loop, announces the end of the phase and only then reports timeouts
 * as an exception. Outgoing frames go straight to the socket, while resume and acknowledgement
 * answers are picked from the queue by file id. The queue and this object are used through plain
 * pointers, so both must outlive the returned task.
 */
#include "features/changelog_sync/data/files/sync_send_operations_file_transfers.h"

#include "core/domain/services/runtime/clock.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/files/stored_file_set.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/data/network/socket_helper.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QWebSocket>

#include <exception>

namespace tovrin {

namespace {

// The guarded pointer becomes null when the socket is destroyed, which can happen while the
// transfer is suspended. That case turns into a connection error here instead of a write through a
// dangling pointer.
QCoro::Task<void> clientFileSendText(QPointer<QWebSocket> socket, QString text) {
    if (!socket) {
        throw SyncConnectionException(QStringLiteral("Cannot write to socket: the socket is gone"),
                                      SyncErrorCode::connectionLost);
    }
    SocketHelper::safeAdd(*socket, text);
    co_return;
}

} // namespace

// `m_loop` has to be declared before `m_log` in the class, since initialisation follows
// declaration order and `m_log` moves out of `log`.
SyncSendOperationsFileTransfers::SyncSendOperationsFileTransfers(std::shared_ptr<SyncFileTransferService> files,
                                                                 std::shared_ptr<Clock> clock,
                                                                 std::shared_ptr<WallClock> wallClock,
                                                                 std::shared_ptr<Scheduler> scheduler,
                                                                 std::shared_ptr<CategorizedLogger> log)
    : m_files(std::move(files)), m_clock(std::move(clock)), m_wallClock(std::move(wallClock)),
      m_loop(std::move(scheduler), log), m_log(log ? std::move(log) : AppLogger::sync()) {}

// The raw socket is wrapped in a guarded pointer before the task first suspends, so its later
// destruction is noticed.
QCoro::Task<FileTransferResult> SyncSendOperationsFileTransfers::sendImageFilesToPeer(QWebSocket* socket,
                                                                                      FrameQueue* frames,
                                                                                      QStringList imageIds,
                                                                                      PhaseProgress progress) {
    return sendSet(QPointer<QWebSocket>(socket), frames, std::move(imageIds), SyncFileTransferService::kImageType,
                   std::move(progress));
}

QCoro::Task<FileTransferResult> SyncSendOperationsFileTransfers::sendAttachmentFilesToPeer(QWebSocket* socket,
                                                                                           FrameQueue* frames,
                                                                                           QStringList attachmentIds,
                                                                                           PhaseProgress progress) {
    return sendSet(QPointer<QWebSocket>(socket), frames, std::move(attachmentIds),
                   SyncFileTransferService::kAttachmentType, std::move(progress));
}

// Lists at most five ids. With 7 of 10 files timed out the text starts with "7/10" and ends with
// the first five ids followed by "..."; with exactly 5 there are no dots.
QString SyncSendOperationsFileTransfers::timeoutSummary(const FileTransferResult& result, qint64 fileCount,
                                                        const QString& fileType) {
    const bool attachment = SyncFileTransferService::isAttachment(fileType);
    QString ids = result.timedOutFileIds.mid(0, 5).join(QStringLiteral(", "));
    if (result.timedOutFileIds.size() > 5) {
        ids += QStringLiteral("...");
    }
    // The three texts go into a single `arg` call, which replaces its markers in one pass, so a
    // percent sign inside an id is not taken for a marker.
    return QStringLiteral("%1/%2 file ACK(s) timed out during %3 transfer (best-effort continued); will retry on next "
                          "sync. Timed-out %4: %5")
        .arg(result.filesAckTimedOut)
        .arg(fileCount)
        .arg(attachment ? QStringLiteral("attachment") : QStringLiteral("photo"),
             attachment ? QStringLiteral("attachmentIds") : QStringLiteral("imageIds"), ids);
}

QCoro::Task<FileTransferResult> SyncSendOperationsFileTransfers::sendSet(QPointer<QWebSocket> socket,
                                                                         FrameQueue* frames, QStringList ids,
                                                                         QString fileType, PhaseProgress progress) {
    // An empty set sends nothing at all, not even the completion frame.
    if (ids.isEmpty()) {
        co_return FileTransferResult{};
    }
    FileTransferCallbacks callbacks;
    callbacks.awaitAck = [this, socket, frames](QString fileId, std::chrono::milliseconds timeout) {
        return awaitAck(socket, frames, std::move(fileId), timeout);
    };
    callbacks.awaitResume = [this, socket, frames](QString fileId, std::chrono::milliseconds timeout) {
        return awaitResume(socket, frames, std::move(fileId), timeout);
    };
    // The null test must come first, because the socket may already be destroyed when the loop
    // asks.
    callbacks.isConnected = [socket] { return socket && socket->state() == QAbstractSocket::ConnectedState; };
    // Adds the callbacks that read, encode and announce files. The announcement leaves through the
    // same write function as the chunks, so both meet a lost socket with the same exception.
    useStoredFiles(callbacks, m_files, m_clock, fileType, [socket](WsChangelogMessage announcement) {
        return clientFileSendText(socket, announcement.toJson());
    });
    callbacks.sendFrame = [socket](QString text) { return clientFileSendText(socket, std::move(text)); };
    // `progress` may be empty, and calling an empty `std::function` would throw in the middle of a
    // transfer.
    callbacks.onProgress = [progress](qint64 total, qint64 done) {
        if (progress) {
            progress(SyncPhase::fileTransferring, total, done);
        }
    };

    // `ids` and `fileType` are copied rather than moved, as the completion frame, the log and the
    // timeout text still use them.
    FileTransferResult result = co_await sendStoredFileSet(m_loop, m_files, ids, fileType, std::move(callbacks));
    // Goes out before the timeout check, so the peer learns that the phase is over even when some
    // files were not acknowledged. If the loop throws, this line is not reached. The count is the
    // size of the set, not the number of acknowledged files: 10 files with 2 timeouts still
    // announce 10.
    co_await clientFileSendText(socket, WsChangelogMessage::fileTransferComplete(m_clock->now(), ids.size()).toJson());
    if (!SyncFileTransferService::isAttachment(fileType)) {
        m_log->i(QStringLiteral("File transfer phase complete"), Json{{"fileTotal", ids.size()}});
    }
    // Thrown only after the whole set has been tried, so one silent answer does not keep the
    // remaining files from being sent.
    if (result.filesAckTimedOut > 0) {
        throw SyncTransferException(timeoutSummary(result, ids.size(), fileType), SyncErrorCode::timeout);
    }
    co_return result;
}

// The queue takes a point in time, not a duration: a wait of 30 seconds begun at 12:00:00 ends at
// 12:00:30, however many other frames arrive meanwhile. No answer gives false rather than an
// exception.
QCoro::Task<bool> SyncSendOperationsFileTransfers::awaitAck(QPointer<QWebSocket> socket, FrameQueue* frames,
                                                            QString fileId, std::chrono::milliseconds timeout) {
    Q_UNUSED(socket);
    const DateTime deadline = m_wallClock->now().add(timeout);
    const std::optional<WsChangelogMessage> answer = co_await frames->next(deadline, FrameExpectation::fileAck(fileId));
    co_return answer.has_value();
}

// Keeps two outcomes apart: no value means that the peer did not answer in time, while 0 is an
// answer that asks for the file from its first chunk.
QCoro::Task<std::optional<qint64>> SyncSendOperationsFileTransfers::awaitResume(QPointer<QWebSocket> socket,
                                                                                FrameQueue* frames, QString fileId,
                                                                                std::chrono::milliseconds timeout) {
    Q_UNUSED(socket);
    const DateTime deadline = m_wallClock->now().add(timeout);
    const std::optional<WsChangelogMessage> answer =
        co_await frames->next(deadline, FrameExpectation::fileResume(fileId));
    if (!answer) {
        m_log->w(QStringLiteral("File resume timeout"), Json{{"fileId", fileId}});
        co_return std::nullopt;
    }
    const Json* payload = answer->payload();
    if (payload == nullptr) {
        co_return 0;
    }
    // An answer without payload or without this key counts as a request for the whole file.
    const auto found = payload->find("fromChunkIndex");
    if (found == payload->end()) {
        co_return 0;
    }
    // A key that is present must hold an integer. A JSON null is refused here too, although the
    // receiving side reads null as 0 in its own integer fields.
    if (!found->is_number_integer()) {
        throw SyncProtocolException(
            QStringLiteral("file_resume \"fromChunkIndex\" of %1 is not an integer").arg(fileId),
            SyncErrorCode::protocolError);
    }
    co_return found->get<qint64>();
}

} // namespace tovrin
