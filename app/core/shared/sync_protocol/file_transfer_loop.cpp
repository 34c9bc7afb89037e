/*
 * Drives the sending side of a file transfer through callbacks, so the loop itself touches neither
 * socket nor disk. The metadata of the whole set is read first, because each announcement carries
 * the set's total chunk count. A running chunk offset then ties each file's progress to the whole,
 * and a count of consecutive time-outs decides when to give up. Early stops break out of the loop
 * and exceptions are held back, so both still reach the summary log before the result is returned
 * or the exception rethrown.
 */
#include "core/shared/sync_protocol/file_transfer_loop.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/uncaught_error.h"

#include <cmath>
#include <exception>

namespace tovrin {

namespace {

// A set that ran to its end logs an explicit null, so the key is present in every summary.
Json fileTransferReasonJson(const std::optional<QString>& reason) {
    return reason ? Json(*reason) : Json(nullptr);
}

} // namespace

FileTransferLoop::FileTransferLoop(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> log)
    : m_scheduler(std::move(scheduler)), m_log(log ? std::move(log) : AppLogger::sync()) {}

std::chrono::seconds FileTransferLoop::fileAckTimeoutForSize(qint64 bytes) {
    const double mebibytes = static_cast<double>(bytes) / static_cast<double>(kChunkBytes);
    if (mebibytes <= 5.0) {
        return kBaseAckTimeout;
    }
    // Rounding up gives a started tenth of a MiB its full second: 7.25 MiB is 2.25 over, 22.5
    // becomes 23, and the wait is 83 s. The cap is reached at 29 MiB (60 + 240).
    const auto extra = static_cast<qint64>(std::ceil((mebibytes - 5.0) * 10.0));
    const qint64 seconds = kBaseAckTimeout.count() + extra;
    return seconds > kMaxAckTimeout.count() ? kMaxAckTimeout : std::chrono::seconds(seconds);
}

// The parameters are taken by value so that they live in the coroutine frame across every
// suspension; the loop object itself must outlive the task, which keeps using its logger and
// scheduler.
QCoro::Task<FileTransferResult> FileTransferLoop::execute(QStringList fileIds, QString label,
                                                          FileTransferCallbacks callbacks) {
    if (fileIds.isEmpty()) {
        co_return FileTransferResult{};
    }
    const qint64 total = fileIds.size();
    m_log->i(QStringLiteral("Starting %1 file transfer").arg(label), Json{{"total", total}});

    FileTransferResult result;
    qint64 filesAttempted = 0;
    qint64 skippedMissing = 0;
    qint64 consecutiveTimeouts = 0;
    qint64 sendable = 0;
    // Only onProgress may be left empty; the other callbacks are called without a check.
    auto progress = [&callbacks](qint64 overall, qint64 done) {
        if (callbacks.onProgress) {
            callbacks.onProgress(overall, done);
        }
    };
    // Counts one time-out; true when the set is to stop.
    auto recordTimeout = [&](const QString& fileId, qint64 fileIndex) {
        // A missing resume answer and a missing acknowledgement count alike, and only an
        // acknowledgement resets the count: no resume, then no acknowledgement, then no resume on
        // three files in a row ends the set.
        ++consecutiveTimeouts;
        ++result.filesAckTimedOut;
        result.timedOutFileIds << fileId;
        m_log->w(QStringLiteral("Per-file %1 ACK timeout — continuing best-effort").arg(label),
                 Json{{"fileId", fileId}, {"fileIndex", fileIndex}, {"consecutiveTimeouts", consecutiveTimeouts}});
        if (consecutiveTimeouts < kMaxConsecutiveTimeouts) {
            return false;
        }
        m_log->w(QStringLiteral("Aborting %1 transfer after %2 consecutive ACK timeouts")
                     .arg(label)
                     .arg(consecutiveTimeouts),
                 Json{{"filesAttempted", fileIndex + 1}, {"total", sendable}});
        return true;
    };

    std::exception_ptr failure;
    try {
        QList<FileChunkMeta> files;
        for (const QString& id : std::as_const(fileIds)) {
            std::optional<FileChunkMeta> meta = co_await callbacks.readMeta(id);
            if (meta) {
                files << std::move(*meta);
            } else {
                // Skipped files show up only in the log summary; the returned result has no field
                // for them.
                ++skippedMissing;
            }
        }
        sendable = files.size();
        qint64 overallTotal = 0;
        for (const FileChunkMeta& meta : std::as_const(files)) {
            overallTotal += meta.totalChunks;
        }
        // The total is 0 here when no file was found, so a listener must not divide by it
        // unchecked.
        progress(overallTotal, 0);

        // Chunks of all files before the current one. With files of 4 and 3 chunks, the second is
        // announced at offset 4 of 7.
        qint64 chunkOffset = 0;
        for (const FileChunkMeta& meta : std::as_const(files)) {
            const qint64 fileIndex = filesAttempted;
            if (!callbacks.isConnected()) {
                m_log->w(QStringLiteral("Aborting %1 transfer — peer disconnected").arg(label),
                         Json{{"filesAttempted", filesAttempted}, {"total", sendable}});
                result.abortReason = kPeerDisconnected;
                break;
            }
            if (meta.totalBytes > kLargeFileBytes) {
                m_log->w(
                    QStringLiteral("Sending large %1 in chunks").arg(label),
                    Json{{"fileId", meta.fileId},
                         {"fileSizeMB", QString::number(static_cast<double>(meta.totalBytes) / kChunkBytes, 'f', 2)},
                         {"totalChunks", meta.totalChunks}});
            }
            const FileBeginArgs begin{kChunkBytes, meta.fileExtension, meta.fileId,     meta.fileType,
                                      chunkOffset, overallTotal,       meta.totalBytes, meta.totalChunks};
            co_await callbacks.sendBegin(begin);
            const std::optional<qint64> resume = co_await callbacks.awaitResume(
                meta.fileId, std::chrono::duration_cast<std::chrono::milliseconds>(kResumeTimeout));
            if (!resume) {
                // The chunks of a file given up still count as passed, otherwise the offsets of
                // later files would no longer add up to the overall total.
                chunkOffset += meta.totalChunks;
                const bool stop = recordTimeout(meta.fileId, fileIndex);
                ++filesAttempted;
                if (stop) {
                    result.abortReason = kConsecutiveTimeouts;
                    break;
                }
                continue;
            }
            // The peer's answer is forced into range. Of 5 chunks, a resume at 3 sends chunks 3
            // and 4; 5 or 9 sends none and goes straight to the acknowledgement wait, which is
            // also how a declined file ends in a time-out.
            const qint64 start = std::clamp<qint64>(*resume, 0, meta.totalChunks);
            progress(overallTotal, chunkOffset + start);
            bool disconnected = false;
            for (qint64 index = start; index < meta.totalChunks; ++index) {
                if (!callbacks.isConnected()) {
                    m_log->w(QStringLiteral("Aborting %1 transfer mid-file — peer disconnected").arg(label),
                             Json{{"fileId", meta.fileId}, {"chunkIndex", index}, {"total", meta.totalChunks}});
                    disconnected = true;
                    break;
                }
                const QString frame = co_await callbacks.buildChunkFrame(meta, index);
                co_await callbacks.sendFrame(frame);
                progress(overallTotal, chunkOffset + index + 1);
                // Incoming frames, timers and the window get their turn between chunks.
                co_await m_scheduler->delay(std::chrono::milliseconds(0));
            }
            if (disconnected) {
                // The file cut off here is counted neither as attempted nor as timed out.
                result.abortReason = kPeerDisconnected;
                break;
            }
            chunkOffset += meta.totalChunks;
            // The wait follows the full file size, even when a resume left few chunks to send.
            const auto ackTimeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(fileAckTimeoutForSize(meta.totalBytes));
            if (co_await callbacks.awaitAck(meta.fileId, ackTimeout)) {
                ++result.filesAcked;
                // Adds the whole file, including chunks the receiver already held.
                result.bytesAcked += meta.totalBytes;
                progress(overallTotal, chunkOffset);
                consecutiveTimeouts = 0;
            } else if (recordTimeout(meta.fileId, fileIndex)) {
                result.abortReason = kConsecutiveTimeouts;
                // The break skips the increment below, which a time-out under the limit still
                // reaches.
                ++filesAttempted;
                break;
            }
            ++filesAttempted;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(QStringLiteral("%1 transfer aborted by exception").arg(label),
                 Json{{"filesAttempted", filesAttempted}, {"total", total}, {"error", describeException(failure)}});
    }
    // The exception reason exists only in the log, since the caller gets the exception instead of
    // a result.
    const std::optional<QString> loggedReason =
        failure && !result.abortReason ? std::optional<QString>(kException) : result.abortReason;
    m_log->i(QStringLiteral("%1 transfer summary").arg(label),
             Json{{"total", total},
                  {"filesAttempted", filesAttempted},
                  {"filesAcked", result.filesAcked},
                  {"bytesAcked", result.bytesAcked},
                  {"filesSkippedMissing", skippedMissing},
                  {"filesAckTimedOut", result.filesAckTimedOut},
                  {"abortReason", fileTransferReasonJson(loggedReason)}});
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

} // namespace tovrin
