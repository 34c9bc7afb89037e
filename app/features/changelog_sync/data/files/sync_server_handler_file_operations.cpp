#include "features/changelog_sync/data/files/sync_server_handler_file_operations.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <exception>

namespace tovrin {

SyncServerHandlerFileOperations::SyncServerHandlerFileOperations(std::shared_ptr<SyncFileTransferService> files,
                                                                 std::shared_ptr<Clock> clock,
                                                                 std::shared_ptr<Scheduler> scheduler,
                                                                 SyncServerFileChannel channel,
                                                                 std::shared_ptr<CategorizedLogger> log)
    : m_files(std::move(files)), m_clock(std::move(clock)), m_channel(std::move(channel)),
      m_loop(std::move(scheduler), log), m_log(log ? std::move(log) : AppLogger::sync()) {}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendImageFiles(QString clientId,
                                                                                QStringList imageIds) {
    if (imageIds.isEmpty()) {
        co_return FileTransferResult{};
    }
    const qint64 fileCount = imageIds.size();
    FileTransferResult result =
        co_await sendChunked(clientId, std::move(imageIds), SyncFileTransferService::kImageType);
    co_await m_channel.sendToClient(clientId,
                                    WsChangelogMessage::fileTransferComplete(m_clock->now(), fileCount).envelope());
    m_log->i(QStringLiteral("File transfer phase complete"), Json{{"fileTotal", fileCount}});
    co_return result;
}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendAttachmentFiles(QString clientId,
                                                                                     QStringList attachmentIds) {
    if (attachmentIds.isEmpty()) {
        co_return FileTransferResult{};
    }
    const qint64 fileCount = attachmentIds.size();
    FileTransferResult result =
        co_await sendChunked(clientId, std::move(attachmentIds), SyncFileTransferService::kAttachmentType);
    co_await m_channel.sendToClient(clientId,
                                    WsChangelogMessage::fileTransferComplete(m_clock->now(), fileCount).envelope());
    co_return result;
}

QCoro::Task<FileTransferResult> SyncServerHandlerFileOperations::sendChunked(QString clientId, QStringList ids,
                                                                             QString fileType) {
    FileTransferCallbacks callbacks;
    callbacks.awaitAck = [this, clientId](QString fileId, std::chrono::milliseconds timeout) {
        return m_channel.awaitAck(clientId, std::move(fileId), timeout);
    };
    callbacks.awaitResume = [this, clientId](QString fileId, std::chrono::milliseconds timeout) {
        return m_channel.awaitResume(clientId, std::move(fileId), timeout);
    };
    callbacks.buildChunkFrame = [this](FileChunkMeta meta, qint64 chunkIndex) {
        return m_files->buildFileChunkJson(chunkIndex, std::move(meta), m_clock->now());
    };
    callbacks.isConnected = [this, clientId] { return m_channel.isClientConnected(clientId); };
    callbacks.readMeta = [this, fileType](QString fileId) {
        return m_files->readFileChunkMeta(std::move(fileId), fileType);
    };
    callbacks.sendBegin = [this, clientId](FileBeginArgs args) {
        const WsChangelogMessage frame = WsChangelogMessage::fileBegin(
            m_clock->now(), WsChangelogMessage::FileBeginFields{args.fileId, args.fileType, args.fileExtension,
                                                                args.totalBytes, args.totalChunks, args.chunkBytes,
                                                                args.overallTotalChunks, args.overallChunkOffset});
        return m_channel.sendToClient(clientId, frame.envelope());
    };
    callbacks.sendFrame = [this, clientId](QString text) {
        return m_channel.sendRawJsonToClient(clientId, std::move(text));
    };

    FileTransferResult result;
    std::exception_ptr failure;
    try {
        result = co_await m_loop.execute(ids, fileType, std::move(callbacks));
    } catch (...) {
        failure = std::current_exception();
    }
    // Released on every path, also when the client went away mid-file.
    m_files->releaseChunkReader();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

} // namespace tovrin
