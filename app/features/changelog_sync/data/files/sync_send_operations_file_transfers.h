#pragma once

#include "core/shared/sync_protocol/file_transfer_loop.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWebSocket;

namespace tovrin {

class CategorizedLogger;
class Clock;
class FrameQueue;
class Scheduler;
class SyncFileTransferService;
class WallClock;

// The client's file phase of a sync session: after its change records it sends the files of the images,
// then of the attachments, those records named, each set through the file transfer loop over the
// session's socket and closed by "file_transfer_complete". The answers it waits for are taken from the
// session's frame queue by file id: a "file_resume" or "file_ack" for another file never answers it.
class SyncSendOperationsFileTransfers {
public:
    // (phase, total, applied) of the session's progress.
    using PhaseProgress = std::function<void(SyncPhase phase, qint64 total, qint64 applied)>;

    SyncSendOperationsFileTransfers(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                                    std::shared_ptr<WallClock> wallClock, std::shared_ptr<Scheduler> scheduler,
                                    std::shared_ptr<CategorizedLogger> log = nullptr);

    // The result of the set. Throws SyncTransferException (timeout) after the set when files timed out
    // (the set still went through best-effort and "file_transfer_complete" was sent), and
    // SyncConnectionException (connectionLost) when the socket cannot be written. The socket and the
    // queue belong to the session and outlive the call.
    QCoro::Task<FileTransferResult> sendImageFilesToPeer(QWebSocket* socket, FrameQueue* frames, QStringList imageIds,
                                                         PhaseProgress progress = {});
    QCoro::Task<FileTransferResult> sendAttachmentFilesToPeer(QWebSocket* socket, FrameQueue* frames,
                                                              QStringList attachmentIds, PhaseProgress progress = {});

    // "<t>/<n> file ACK(s) timed out during <kind> transfer (best-effort continued); will retry on next
    // sync. Timed-out <list>: <first five ids>[...]".
    static QString timeoutSummary(const FileTransferResult& result, qint64 fileCount, const QString& fileType);

private:
    QCoro::Task<FileTransferResult> sendSet(QPointer<QWebSocket> socket, FrameQueue* frames, QStringList ids,
                                            QString fileType, PhaseProgress progress);
    QCoro::Task<bool> awaitAck(QPointer<QWebSocket> socket, FrameQueue* frames, QString fileId,
                               std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<qint64>> awaitResume(QPointer<QWebSocket> socket, FrameQueue* frames, QString fileId,
                                                   std::chrono::milliseconds timeout);

    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<WallClock> m_wallClock;
    FileTransferLoop m_loop;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
