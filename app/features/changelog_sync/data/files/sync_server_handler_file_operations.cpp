/*
 * Sends one set of files, images or attachments, from the server to one client. Both public
 * methods only choose the file type and pass through sendSet, which runs the files through
 * sendChunked and then sends the closing "file_transfer_complete". The transfer loop knows nothing
 * of clients: sendChunked gives it callbacks that bind the client's id to the channel's sends,
 * waits and connection test. Those callbacks hold this object by plain pointer, so it has to stay
 * alive until the returned task has finished.
 */
#include "features/changelog_sync/data/files/sync_server_handler_file_operations.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/files/stored_file_set.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <exception>

namespace tovrin {

// Members are set in the order the class declares them, so m_loop copies log before m_log moves it
// out. Without a log m_log falls back to the sync logger, while the loop is given the null as it
// is.
SyncServerHandlerFileOperations::SyncServerHandlerFileOperations(std::shared_ptr<SyncFileTransferService> files,
                                                                 std::shared_ptr<Clock> clock,
                                                                 std::shared_ptr<Scheduler> scheduler,
                                                                 SyncServerFileChannel channel,
                                                                 std::shared_ptr<CategorizedLogger> log)
    : m_files(std::move(files)), m_clock(std::move(clock)), m_channel(std::move(channel)),
      m_loop(std::move(scheduler), log), m_log(log ? std::move(log) : AppLogger::sync()) {}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendImageFiles(QString clientId,
                                                                                QStringList imageIds) {
    return sendSet(std::move(clientId), std::move(imageIds), SyncFileTransferService::kImageType);
}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendAttachmentFiles(QString clientId,
                                                                                     QStringList attachmentIds) {
    return sendSet(std::move(clientId), std::move(attachmentIds), SyncFileTransferService::kAttachmentType);
}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendSet(QString clientId, QStringList ids,
                                                                         QString fileType) {
    if (ids.isEmpty()) {
        co_return FileTransferResult{};
    }
    // Counted before ids is moved away. This is the number of ids asked for, whatever the result
    // says: with three ids and one failed file the client is still told 3.
    const qint64 fileCount = ids.size();
    FileTransferResult result = co_await sendChunked(clientId, std::move(ids), fileType);
    // Reached only when sendChunked returns a result. If it throws, the exception goes to the
    // caller and the set gets no closing message.
    co_await m_channel.sendToClient(clientId,
                                    WsChangelogMessage::fileTransferComplete(m_clock->now(), fileCount).envelope());
    if (!SyncFileTransferService::isAttachment(fileType)) {
        m_log->i(QStringLiteral("File transfer phase complete"), Json{{"fileTotal", fileCount}});
    }
    co_return result;
}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendChunked(QString clientId, QStringList ids,
                                                                             QString fileType) {
    // This method is no coroutine: it returns the loop's task, and its own locals are gone once
    // that task is suspended. Each callback therefore holds its own copy of clientId.
    FileTransferCallbacks callbacks;
    callbacks.awaitAck = [this, clientId](QString fileId, std::chrono::milliseconds timeout) {
        return m_channel.awaitAck(clientId, std::move(fileId), timeout);
    };
    callbacks.awaitResume = [this, clientId](QString fileId, std::chrono::milliseconds timeout) {
        return m_channel.awaitResume(clientId, std::move(fileId), timeout);
    };
    callbacks.isConnected = [this, clientId] { return m_channel.isClientConnected(clientId); };
    // The announcement is a typed message and goes out as an envelope, unlike the frames of
    // sendFrame below, which are finished text and must not be wrapped again.
    useStoredFiles(callbacks, m_files, m_clock, fileType, [this, clientId](WsChangelogMessage announcement) {
        return m_channel.sendToClient(clientId, announcement.envelope());
    });
    callbacks.sendFrame = [this, clientId](QString text) {
        return m_channel.sendRawJsonToClient(clientId, std::move(text));
    };

    return sendStoredFileSet(m_loop, m_files, std::move(ids), std::move(fileType), std::move(callbacks));
}

} // namespace tovrin
