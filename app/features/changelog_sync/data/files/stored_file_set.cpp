/*
 * Connects the file transfer loop to the files held by the transfer service. One function fills
 * the callbacks that read and encode a stored file, the other runs the loop over a set and then
 * lets go of the open chunk reader. The callbacks have to be filled before they are handed to the
 * second function.
 */
#include "features/changelog_sync/data/files/stored_file_set.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <exception>

namespace tovrin {

// Sets only `buildChunkFrame`, `readMeta` and `sendBegin`; the caller fills the others. The
// lambdas hold their own shared pointers, so service and clock live as long as the callbacks, and
// each frame takes the time at which it is built.
void useStoredFiles(FileTransferCallbacks& callbacks, std::shared_ptr<SyncFileTransferService> files,
                    std::shared_ptr<Clock> clock, QString fileType,
                    std::function<QCoro::Task<void>(WsChangelogMessage announcement)> sendAnnouncement) {
    callbacks.buildChunkFrame = [files, clock](FileChunkMeta meta, qint64 chunkIndex) {
        return files->buildFileChunkJson(chunkIndex, std::move(meta), clock->now());
    };
    callbacks.readMeta = [files, fileType](QString fileId) {
        return files->readFileChunkMeta(std::move(fileId), fileType);
    };
    callbacks.sendBegin = [clock, send = std::move(sendAnnouncement)](FileBeginArgs args) {
        return send(WsChangelogMessage::fileBegin(
            clock->now(), WsChangelogMessage::FileBeginFields{args.fileId, args.fileType, args.fileExtension,
                                                              args.totalBytes, args.totalChunks, args.chunkBytes,
                                                              args.overallTotalChunks, args.overallChunkOffset}));
    };
}

// `loop` is held by reference across the suspension, so it must outlive the returned task.
QCoro::Task<FileTransferResult> sendStoredFileSet(FileTransferLoop& loop,
                                                  std::shared_ptr<SyncFileTransferService> files, QStringList ids,
                                                  QString fileType, FileTransferCallbacks callbacks) {
    FileTransferResult result;
    std::exception_ptr failure;
    try {
        result = co_await loop.execute(std::move(ids), std::move(fileType), std::move(callbacks));
    } catch (...) {
        // Kept instead of rethrown here, so that success and failure both pass through the one
        // release below.
        failure = std::current_exception();
    }
    files->releaseChunkReader();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

} // namespace tovrin
