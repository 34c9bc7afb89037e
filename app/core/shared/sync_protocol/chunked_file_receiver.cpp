/*
 * Receives files sent over a connection, either in numbered chunks or whole, and hands the bytes
 * to the file service. begin claims the file id in the shared registry and records the transfer;
 * acceptChunk takes the chunks strictly in order; finalize completes the file and gives up the
 * claim. A transfer that breaks its own announcement goes through refuse, which discards the
 * partial file, whereas a closed connection only drops the record and the claim. Records are
 * looked up again after a suspension, since they can change or vanish while a coroutine waits.
 */
#include "core/shared/sync_protocol/chunked_file_receiver.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"

#include <exception>

namespace tovrin {

// The file service must not be null, as even the destructor uses it; a null log falls back to the
// sync logger.
ChunkedFileReceiver::ChunkedFileReceiver(std::shared_ptr<SyncFileTransferService> files,
                                         std::shared_ptr<const WallClock> wallClock,
                                         std::shared_ptr<CategorizedLogger> log)
    : m_files(std::move(files)), m_wallClock(std::move(wallClock)), m_log(log ? std::move(log) : AppLogger::sync()) {}

ChunkedFileReceiver::~ChunkedFileReceiver() {
    // The registry belongs to the shared file service, which can outlive this receiver; claims
    // left there would keep their files blocked.
    m_files->incomingFiles().releaseReceiver(this);
}

// The answer says, in this order, whether the file is complete, from which chunk the sender should
// go on, and whether the file is declined. A bad name or a wrong chunk count throws instead.
QCoro::Task<ChunkedFileBegin> ChunkedFileReceiver::begin(QString fileExtension, QString fileId, QString fileType,
                                                         qint64 totalBytes, qint64 totalChunks, QString connection) {
    // Names first: a hostile id or extension reaches no file and no registry entry.
    SyncFilePathValidator::safeFileName(fileId, fileExtension, !SyncFileTransferService::isAttachment(fileType));
    IncomingFileRegistry& registry = m_files->incomingFiles();
    const IncomingFileRegistry::Owner owner = ownerOf(connection);
    if (!registry.claim(fileId, owner)) {
        m_log->w(QStringLiteral("Declining file_begin — the file is being received on another connection"),
                 Json{{"fileId", fileId}, {"connection", connection}});
        // The chunk count has not been checked yet at this point, so a negative one is raised to 0
        // for the answer.
        co_return ChunkedFileBegin{false, std::max<qint64>(totalChunks, 0), true};
    }
    // A repeated begin on the same connection starts over; the place to resume comes from disk
    // below, not from the old record.
    m_incoming.remove(fileId);
    // The later checks of chunk index and length rest on these two numbers agreeing, so a mismatch
    // ends the transfer before a record exists.
    if (totalBytes < 0 || totalChunks != SyncFileTransferService::totalChunksFor(totalBytes)) {
        const QString reason = QStringLiteral("file_begin for %1 announces %2 chunks for %3 bytes")
                                   .arg(fileId)
                                   .arg(totalChunks)
                                   .arg(totalBytes);
        co_await refuse(fileId, fileType, connection, reason);
        throw FormatException(reason);
    }

    // From here on the claim is held, so a failure has to undo record and claim before it goes to
    // the caller; otherwise the id would stay taken.
    std::exception_ptr failure;
    try {
        if (co_await m_files->hasCompleteFile(fileId, fileType, totalBytes)) {
            m_log->i(QStringLiteral("Skipping incoming file — identical copy already on disk"),
                     Json{{"fileId", fileId}, {"fileType", fileType}, {"bytes", totalBytes}});
            registry.release(fileId, owner);
            co_return ChunkedFileBegin{true, totalChunks, false};
        }
        // Capped at the announced count: 12 chunks on disk for a file of 10 give 10, which means
        // nothing is left to receive.
        const qint64 resume = std::min(co_await m_files->resumeChunkIndexFor(fileId, fileType), totalChunks);
        // Only the part still to come needs room. With all chunks present and a short last one
        // this is zero or negative, and the check below lets it pass.
        const qint64 needed = totalBytes - resume * SyncFileTransferService::kChunkSize;
        const qint64 free = co_await m_files->freeSpaceFor(fileType);
        // A negative free value means the space is not known, and the file is then accepted
        // without this check.
        if (free >= 0 && needed > free) {
            m_log->w(QStringLiteral("Declining file_begin — not enough free space"),
                     Json{{"fileId", fileId}, {"neededBytes", needed}, {"freeBytes", free}});
            registry.release(fileId, owner);
            co_return ChunkedFileBegin{false, totalChunks, true};
        }
        // The start time is that of this begin, so the duration of a resumed file does not include
        // earlier attempts.
        m_incoming.insert(fileId, IncomingMeta{fileType, fileExtension, totalBytes, totalChunks,
                                               m_wallClock->now().toUtc(), resume, connection, false});
        if (resume < totalChunks) {
            co_return ChunkedFileBegin{false, resume, false};
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The finalize below stays outside this handling because it removes the record and releases
    // the claim itself.
    if (failure) {
        m_incoming.remove(fileId);
        registry.release(fileId, owner);
        std::rethrow_exception(failure);
    }
    // Every chunk is on disk already.
    co_await finalize(fileId);
    co_return ChunkedFileBegin{true, totalChunks, false};
}

// Gives true only when the file has been completed; false covers both a stored chunk with more to
// come and a dropped one. Chunks that are merely early, repeated or unexpected are dropped and the
// transfer stays open, while malformed ones end it with a FormatException.
QCoro::Task<bool> ChunkedFileReceiver::acceptChunk(QString chunkData, qint64 chunkIndex, QString fileId,
                                                   qint64 totalChunks, QString connection) {
    auto found = m_incoming.constFind(fileId);
    if (found == m_incoming.constEnd() || found->connection != connection) {
        m_log->w(QStringLiteral("Dropping file_chunk with no preceding file_begin"),
                 Json{{"fileId", fileId}, {"chunkIndex", chunkIndex}});
        co_return false;
    }
    // A copy, because refuse and the awaits below can remove the record.
    const IncomingMeta meta = *found;
    if (meta.busy) {
        m_log->w(QStringLiteral("Dropping file_chunk while the previous chunk is being written"),
                 Json{{"fileId", fileId}, {"chunkIndex", chunkIndex}});
        co_return false;
    }
    if (totalChunks != meta.totalChunks || chunkIndex < 0 || chunkIndex >= meta.totalChunks) {
        const QString reason = QStringLiteral("file_chunk %1 of %2 does not fit the announced %3 chunks of %4")
                                   .arg(chunkIndex)
                                   .arg(totalChunks)
                                   .arg(meta.totalChunks)
                                   .arg(fileId);
        co_await refuse(fileId, meta.fileType, connection, reason);
        throw FormatException(reason);
    }
    const qint64 expected = meta.nextChunk;
    // With chunk 4 expected, chunk 6 is dropped because writing it would leave a gap, and chunk 3
    // counts as a repeat that must not be written again.
    if (chunkIndex > expected) {
        m_log->w(QStringLiteral("Dropping out-of-order file_chunk"),
                 Json{{"fileId", fileId}, {"chunkIndex", chunkIndex}, {"expected", expected}});
        co_return false;
    }
    if (chunkIndex < expected) {
        if (expected >= meta.totalChunks) {
            co_await finalize(fileId);
            co_return true;
        }
        co_return false;
    }
    const qint64 wanted = SyncFileTransferService::chunkLengthFor(chunkIndex, meta.totalBytes);
    // Bounded before decoding: a chunk's text can be no longer than the base64 of a full chunk.
    if (chunkData.size() > SyncFileTransferService::kMaxChunkBase64Length) {
        const QString reason = QStringLiteral("file_chunk %1 of %2 carries %3 characters")
                                   .arg(chunkIndex)
                                   .arg(fileId)
                                   .arg(chunkData.size());
        co_await refuse(fileId, meta.fileType, connection, reason);
        throw FormatException(reason);
    }

    // Set before the first suspension, so that a chunk arriving during decoding or writing is
    // dropped and does not write to the same place.
    m_incoming[fileId].busy = true;
    std::exception_ptr failure;
    // Kept apart from failure: a chunk of the wrong length ends the transfer, while a failed
    // decode or write leaves it open for another try.
    std::optional<QString> refusal;
    try {
        const QByteArray bytes = co_await m_files->decodeBase64(std::move(chunkData));
        if (bytes.size() != wanted) {
            refusal = QStringLiteral("file_chunk %1 of %2 holds %3 bytes, expected %4")
                          .arg(chunkIndex)
                          .arg(fileId)
                          .arg(bytes.size())
                          .arg(wanted);
        } else {
            // The offset follows from the index alone, as each chunk before the last is full:
            // chunk 3 starts at 3 * kChunkSize.
            co_await m_files->appendChunkBytes(bytes, fileId, meta.fileType,
                                               chunkIndex * SyncFileTransferService::kChunkSize);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked up afresh, because connectionClosed may have removed the record during the awaits.
    auto record = m_incoming.find(fileId);
    if (record == m_incoming.end() || record->connection != connection) {
        // The connection went while the chunk was written.
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return false;
    }
    // Cleared before either error leaves, so that a retry after a failed write is not dropped as
    // busy.
    record->busy = false;
    if (refusal) {
        co_await refuse(fileId, meta.fileType, connection, *refusal);
        throw FormatException(*refusal);
    }
    if (failure) {
        // Not advanced: the same chunk can come again.
        std::rethrow_exception(failure);
    }
    // Advanced only once the bytes are written, so nextChunk does not point past data that was
    // never stored.
    record->nextChunk = chunkIndex + 1;
    if (record->nextChunk >= record->totalChunks) {
        co_await finalize(fileId);
        co_return true;
    }
    co_return false;
}

// Takes a file that arrives in one message. It needs no record in m_incoming; the registry claim
// alone keeps a chunked transfer of the same id away while the file is saved.
QCoro::Task<void> ChunkedFileReceiver::acceptWholeFile(WholeIncomingFile file, QString connection) {
    if (file.fileContent.size() > kWsMaxFrameLength) {
        throw FormatException(QStringLiteral("file_transfer of %1 carries %2 characters, above the frame length")
                                  .arg(file.fileId)
                                  .arg(file.fileContent.size()));
    }
    const bool attachment = SyncFileTransferService::isAttachment(file.fileType);
    SyncFilePathValidator::safeFileName(file.fileId, file.fileExtension, !attachment);
    IncomingFileRegistry& registry = m_files->incomingFiles();
    // Also a chunked transfer of this very connection: the whole file would replace what it is writing.
    if (registry.isReceiving(file.fileId)) {
        throw StateError(QStringLiteral("file_transfer of %1 while it is being received in chunks").arg(file.fileId));
    }
    const IncomingFileRegistry::Owner owner = ownerOf(connection);
    // No suspension lies between the check above and this claim, so no other coroutine on this
    // thread can take the id in between.
    registry.claim(file.fileId, owner);
    std::exception_ptr failure;
    try {
        // Base64 turns 4 characters into 3 bytes, so 1000 characters count as 750. Padding is
        // ignored, which makes this an estimate for the space check only.
        const qint64 estimated = file.fileContent.size() / 4 * 3;
        const qint64 free = co_await m_files->freeSpaceFor(file.fileType);
        if (free >= 0 && estimated > free) {
            throw StateError(QStringLiteral("file_transfer of %1 needs %2 bytes, %3 free")
                                 .arg(file.fileId)
                                 .arg(estimated)
                                 .arg(free));
        }
        if (attachment) {
            co_await m_files->saveAttachmentFromBase64(file.fileId, std::move(file.fileContent), file.fileExtension);
        } else {
            co_await m_files->saveImageFromBase64(std::move(file.fileContent), file.fileExtension, file.fileId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Released on success and on failure alike, before the error is passed on.
    registry.release(file.fileId, owner);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Discards no partial files, so a later begin can resume from the chunks already on disk. A chunk
// being written at this moment finds its record gone when it continues.
void ChunkedFileReceiver::connectionClosed(const QString& connection) {
    m_incoming.removeIf([&](const auto& entry) { return entry.value().connection == connection; });
    m_files->incomingFiles().releaseConnection(this, connection);
}

QCoro::Task<void> ChunkedFileReceiver::finalize(QString fileId) {
    const auto found = m_incoming.constFind(fileId);
    if (found == m_incoming.constEnd()) {
        co_return;
    }
    const IncomingMeta meta = *found;
    // Removed before the first suspension, so that chunks arriving meanwhile are dropped and a
    // second finalize returns at once.
    m_incoming.remove(fileId);
    const qint64 durationMs =
        (m_wallClock->now().toUtc().microsecondsSinceEpoch() - meta.startedAt.microsecondsSinceEpoch()) / 1000;
    std::exception_ptr failure;
    try {
        co_await m_files->finalizeChunkedFile(durationMs, meta.fileExtension, fileId, meta.fileType, meta.totalBytes);
    } catch (...) {
        // Only stored here, because a coroutine cannot await inside a catch handler and the
        // clean-up below has to.
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(QStringLiteral("Chunked file finalise failed — discarding partial"),
                 Json{{"fileId", fileId}, {"error", describeException(failure)}});
        co_await m_files->discardPartialChunkedFile(fileId, meta.fileType);
    }
    // Held until the file is finished or its partial discarded, so that no other connection starts
    // on the same id in the meantime.
    m_files->incomingFiles().release(fileId, ownerOf(meta.connection));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Ends a transfer without throwing for a failed discard; the callers throw the reason themselves
// afterwards.
QCoro::Task<void> ChunkedFileReceiver::refuse(QString fileId, QString fileType, QString connection, QString reason) {
    m_log->w(QStringLiteral("Refusing incoming file — discarding partial"),
             Json{{"fileId", fileId}, {"reason", reason}});
    const auto found = m_incoming.constFind(fileId);
    // The record may belong to another connection that uses the same id; that one is left alone.
    if (found != m_incoming.constEnd() && found->connection == connection) {
        m_incoming.remove(fileId);
    }
    const IncomingFileRegistry::Owner owner = ownerOf(connection);
    // Only the holder of the claim may discard the partial file, since otherwise the data belongs
    // to someone else's transfer.
    if (m_files->incomingFiles().isHeldBy(fileId, owner)) {
        try {
            co_await m_files->discardPartialChunkedFile(fileId, fileType);
        } catch (const std::exception& error) {
            m_log->w(QStringLiteral("Could not discard partial file"), Json{{"fileId", fileId}}, LogError(error));
        }
        m_files->incomingFiles().release(fileId, owner);
    }
}

} // namespace tovrin
