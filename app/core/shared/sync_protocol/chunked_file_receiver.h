#pragma once

#include "core/shared/sync_protocol/incoming_file_registry.h"
#include "core/util/date_time.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class CategorizedLogger;
class SyncFileTransferService;
class WallClock;

// The answer to a file's announcement.
struct ChunkedFileBegin {
    // The file is in place (already held, or finished by this call): no chunk is wanted; acknowledge it.
    bool alreadyComplete = false;
    // The first chunk wanted; the file's chunk count when none is.
    qint64 fromChunkIndex = 0;
    // Refused for now (another transfer of this id is running, or there is no room): resume at the
    // chunk count and no acknowledgement, so the sender times out and tries again at a later sync.
    bool declined = false;
};

// A file that arrived whole in one frame.
struct WholeIncomingFile {
    QString fileId;
    QString fileContent; // base64
    QString fileExtension;
    QString fileType;
};

// The receiving end of a chunked file: announced with its size and chunk count, resumed from the partial
// file an earlier transfer left, taken chunk by chunk strictly in order, and put into place with the
// last one. Everything a sender says is bounded before a byte is written: the chunk count must be the
// one of the size, each chunk must have exactly its length, and the id and extension must be names that
// stay in their folder. A file id is received by one connection at a time, over every receiver of the
// process. Calls for one file are made one after another (each awaited).
class ChunkedFileReceiver {
public:
    ChunkedFileReceiver(std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<const WallClock> wallClock,
                        std::shared_ptr<CategorizedLogger> log = nullptr);
    ~ChunkedFileReceiver();
    ChunkedFileReceiver(const ChunkedFileReceiver&) = delete;
    ChunkedFileReceiver& operator=(const ChunkedFileReceiver&) = delete;

    // `connection` names the connection the frame came on (the server's client id; any fixed text on
    // a client). Throws for an unsafe id or extension, a chunk count that does not fit the size (the
    // partial file is then discarded), or a failed finalisation (the partial file is discarded).
    QCoro::Task<ChunkedFileBegin> begin(QString fileExtension, QString fileId, QString fileType, qint64 totalBytes,
                                        qint64 totalChunks, QString connection = {});
    // True when this chunk completed the file and it is in place. False when more are to come or the
    // chunk was dropped (no announcement, ahead of order, a duplicate). Throws on a chunk that breaks
    // the announced bounds (the partial file is discarded) and on decoding, writing or finalising errors.
    QCoro::Task<bool> acceptChunk(QString chunkData, qint64 chunkIndex, QString fileId, qint64 totalChunks,
                                  QString connection = {});
    // Saves a file that came whole, bounded like a chunked one: at most the frame rule's length of
    // content, a safe id and extension, strict base64, room on the disk, and no chunked transfer of the
    // same id running. Throws (nothing written) when refused or when saving fails.
    QCoro::Task<void> acceptWholeFile(WholeIncomingFile file, QString connection = {});

    // The connection is gone: its files are forgotten (their partial files stay, to be resumed).
    void connectionClosed(const QString& connection);

    bool isReceiving(const QString& fileId) const { return m_incoming.contains(fileId); }

private:
    struct IncomingMeta {
        QString fileType;
        QString fileExtension;
        qint64 totalBytes = 0;
        qint64 totalChunks = 0;
        DateTime startedAt;
        qint64 nextChunk = 0;
        QString connection;
        bool busy = false;
    };

    IncomingFileRegistry::Owner ownerOf(const QString& connection) const { return {this, connection}; }
    QCoro::Task<void> finalize(QString fileId);
    QCoro::Task<void> refuse(QString fileId, QString fileType, QString connection, QString reason);

    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, IncomingMeta> m_incoming;
};

} // namespace tovrin
