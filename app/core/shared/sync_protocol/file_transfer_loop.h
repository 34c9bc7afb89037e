#pragma once

#include "core/shared/sync_protocol/sync_file_transfer_service.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Scheduler;

// What one set of files came to.
struct FileTransferResult {
    qint64 filesAcked = 0;
    // Files whose resume answer or acknowledgement timed out.
    qint64 filesAckTimedOut = 0;
    QStringList timedOutFileIds;
    // "peer_disconnected" or "consecutive_timeouts" when the loop stopped early.
    std::optional<QString> abortReason;
    qint64 bytesAcked = 0;

    bool operator==(const FileTransferResult&) const = default;
};

// The values of one file's announcement.
struct FileBeginArgs {
    qint64 chunkBytes = 0;
    QString fileExtension;
    QString fileId;
    QString fileType;
    qint64 overallChunkOffset = 0;
    qint64 overallTotalChunks = 0;
    qint64 totalBytes = 0;
    qint64 totalChunks = 0;
};

// Everything the loop does to the connection, the database and the disk, supplied by its caller.
struct FileTransferCallbacks {
    // True when the receiver acknowledged the file in time, false when the time-out passed; any other
    // failure throws.
    std::function<QCoro::Task<bool>(QString fileId, std::chrono::milliseconds timeout)> awaitAck;
    // The chunk the receiver wants next; nothing when the time-out passed.
    std::function<QCoro::Task<std::optional<qint64>>(QString fileId, std::chrono::milliseconds timeout)> awaitResume;
    std::function<QCoro::Task<QString>(FileChunkMeta meta, qint64 chunkIndex)> buildChunkFrame;
    std::function<bool()> isConnected;
    // Nothing when the row or the file is missing.
    std::function<QCoro::Task<std::optional<FileChunkMeta>>(QString fileId)> readMeta;
    std::function<QCoro::Task<void>(FileBeginArgs args)> sendBegin;
    std::function<QCoro::Task<void>(QString frame)> sendFrame;
    // (total chunks, chunks done) over the whole set.
    std::function<void(qint64 total, qint64 done)> onProgress;
};

// Sends a set of stored files one after another in 1 MiB chunks over whatever connection its caller
// owns: announce, wait for the resume point, send the chunks from there, wait for the acknowledgement.
// A file not answered in time is given up and the set goes on; three in a row end it, as does a lost
// connection. Strictly one file and one chunk at a time; the event loop runs between chunks.
class FileTransferLoop {
public:
    static constexpr qint64 kChunkBytes = SyncFileTransferService::kChunkSize;
    static constexpr std::chrono::seconds kResumeTimeout{30};
    static constexpr std::chrono::seconds kBaseAckTimeout{60};
    static constexpr std::chrono::seconds kMaxAckTimeout{300};
    static constexpr int kMaxConsecutiveTimeouts = 3;
    static constexpr qint64 kLargeFileBytes = 10485760;

    static inline const QString kPeerDisconnected = QStringLiteral("peer_disconnected");
    static inline const QString kConsecutiveTimeouts = QStringLiteral("consecutive_timeouts");
    static inline const QString kException = QStringLiteral("exception");

    FileTransferLoop(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<CategorizedLogger> log = nullptr);

    // 60 s up to 5 MiB, then 10 s more per MiB above it (rounded up), at most 300 s.
    static std::chrono::seconds fileAckTimeoutForSize(qint64 bytes);

    // `fileIds` in the order to send, without repeats; `label` names the kind of file in the log.
    QCoro::Task<FileTransferResult> execute(QStringList fileIds, QString label, FileTransferCallbacks callbacks);

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
