#pragma once

#include "core/shared/sync_protocol/file_transfer_loop.h"
#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class Scheduler;
class SyncFileTransferService;

// How the server reaches one client: the WebSocket server's sends and connection test, and the waits
// for the client's answers, which the server's pending acknowledgements complete as "file_resume" and
// "file_ack" frames of that client arrive. Each wait takes only the answer for its own file id.
struct SyncServerFileChannel {
    std::function<QCoro::Task<void>(QString clientId, WsMessage message)> sendToClient;
    // A ready JSON text as it stands (prebuilt chunk frames).
    std::function<QCoro::Task<void>(QString clientId, QString json)> sendRawJsonToClient;
    std::function<bool(const QString& clientId)> isClientConnected;
    // True when the client acknowledged the file in time, false on time-out; a lost client throws.
    std::function<QCoro::Task<bool>(QString clientId, QString fileId, std::chrono::milliseconds timeout)> awaitAck;
    // The chunk the client wants next; nothing on time-out; a lost client throws.
    std::function<QCoro::Task<std::optional<qint64>>(QString clientId, QString fileId,
                                                     std::chrono::milliseconds timeout)>
        awaitResume;
};

// The server's file phases at the end of a streaming session: the images, then the attachments, the
// streamed records named or the client asked to have repaired, sent to the one client over the file
// transfer loop, each phase closed by "file_transfer_complete" {fileCount}. An empty phase sends nothing.
class SyncServerHandlerFileOperations {
public:
    SyncServerHandlerFileOperations(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                                    std::shared_ptr<Scheduler> scheduler, SyncServerFileChannel channel,
                                    std::shared_ptr<CategorizedLogger> log = nullptr);

    QCoro::Task<FileTransferResult> sendImageFiles(QString clientId, QStringList imageIds);
    QCoro::Task<FileTransferResult> sendAttachmentFiles(QString clientId, QStringList attachmentIds);

private:
    // One set: its chunked files, then "file_transfer_complete" with the set's count.
    QCoro::Task<FileTransferResult> sendSet(QString clientId, QStringList ids, QString fileType);
    QCoro::Task<FileTransferResult> sendChunked(QString clientId, QStringList ids, QString fileType);

    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<Clock> m_clock;
    SyncServerFileChannel m_channel;
    FileTransferLoop m_loop;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
