#pragma once

#include "core/shared/sync_protocol/incoming_file_registry.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace tovrin {

namespace db {
class Database;
}
class CategorizedLogger;
class ImageStorageService;
class IsolateRunnerInterface;
class PreferenceStore;
struct ChangelogEntry;

// One stored file described for sending in 1 MiB chunks.
struct FileChunkMeta {
    QString fileId;
    QString fileType;
    // With its dot, or empty.
    QString fileExtension;
    QString absolutePath;
    qint64 totalBytes = 0;
    qint64 totalChunks = 1;

    bool operator==(const FileChunkMeta&) const = default;
};

// A chunk frame to finish: the chunk's bytes go, as base64, under chunkDataKey of the envelope's
// "payload". Plain data, so that it can be encoded on a worker.
struct FileChunkEnvelope {
    QByteArray bytes;
    std::string chunkDataKey;
    Json envelope;
};

// The envelope's JSON text with the base64 of the bytes under chunkDataKey of its "payload" (left as it
// is when "payload" is no object).
QString encodeFileChunkEnvelope(FileChunkEnvelope record);

// The images and attachments of a project whose rows exist but whose files do not.
struct MissingProjectFiles {
    QSet<QString> attachmentIds;
    QSet<QString> imageIds;
};

// The file side of moving images and attachments between devices, shared by both directions of a sync
// session and by project sharing: stored files read as 1 MiB chunks through one cached reader, partial
// files of incoming transfers that survive restarts and resume at whole chunks, whole files saved in one
// step, and the search for files whose rows exist without bytes. Every path built from a file id and an
// extension goes through SyncFilePathValidator first; an unsafe one throws UnsafeSyncFilePathException
// before any file is touched. One instance serves the whole process.
class SyncFileTransferService {
public:
    static constexpr qint64 kChunkSize = 1048576;
    // Base64 work on this many bytes (or characters) or more runs on the background-worker runner.
    static constexpr qint64 kBackgroundThreshold = 1048576;
    static constexpr int kExistenceBatch = 64;
    static constexpr int kRepairLimit = 5;
    // The base64 text of one full chunk.
    static constexpr qint64 kMaxChunkBase64Length = 4 * ((kChunkSize + 2) / 3);
    static inline const QString kAttachmentType = QStringLiteral("attachment");
    static inline const QString kImageType = QStringLiteral("image");
    static inline const QString kRepairAttemptsKey = QStringLiteral("sync_file_repair_attempts");

    // The bytes free in the folder, or a negative number when that is not known.
    using FreeSpaceProbe = std::function<qint64(const QString& folder)>;

    SyncFileTransferService(std::shared_ptr<db::Database> database, std::shared_ptr<ImageStorageService> storage,
                            std::shared_ptr<IsolateRunnerInterface> runner,
                            std::shared_ptr<PreferenceStore> preferences,
                            std::shared_ptr<CategorizedLogger> log = nullptr, FreeSpaceProbe freeSpace = {});
    ~SyncFileTransferService();
    SyncFileTransferService(const SyncFileTransferService&) = delete;
    SyncFileTransferService& operator=(const SyncFileTransferService&) = delete;

    // max(1, ⌈bytes ÷ 1 MiB⌉).
    static qint64 totalChunksFor(qint64 bytes);
    // The size chunk `index` of a file of totalBytes has; negative for an index outside the file.
    static qint64 chunkLengthFor(qint64 index, qint64 totalBytes);
    static bool isAttachment(const QString& fileType) { return fileType == kAttachmentType; }

    // ---- sending ----

    // The stored file of the row, or nothing (no row, no path, no file on disk, any error). Never throws.
    QCoro::Task<std::optional<FileChunkMeta>> readFileChunkMeta(QString fileId, QString fileType);
    // One chunk as standard base64.
    QCoro::Task<QString> readFileChunkBase64(qint64 chunkIndex, FileChunkMeta meta);
    // The complete "file_chunk" frame of one chunk.
    QCoro::Task<QString> buildFileChunkJson(qint64 chunkIndex, FileChunkMeta meta, DateTime timestamp);
    // One chunk's frame of any envelope whose "payload" leaves chunkDataKey for the chunk's base64 (see
    // encodeFileChunkEnvelope): read, encoded and written out beside the event loop.
    QCoro::Task<QString> buildChunkFrame(qint64 chunkIndex, FileChunkMeta meta, Json envelope,
                                         std::string chunkDataKey);
    // Closes the cached reader; every sender calls it when its file phase ends, however it ended.
    void releaseChunkReader();
    bool hasOpenChunkReader() const;
    // How many times a chunk reader was opened (for tests of the cache).
    int chunkReaderOpens() const { return m_readerOpens; }

    static QSet<QString> extractImageIds(const QList<ChangelogEntry>& records);
    static QSet<QString> extractAttachmentIds(const QList<ChangelogEntry>& records);

    // ---- receiving ----

    // The row exists, names a file, and that file has exactly expectedBytes.
    QCoro::Task<bool> hasCompleteFile(QString fileId, QString fileType, qint64 expectedBytes);
    // Whole chunks held in the partial file, a trailing partial chunk cut off first; 0 without one.
    QCoro::Task<qint64> resumeChunkIndexFor(QString fileId, QString fileType);
    // The partial file's length, -1 when there is none.
    QCoro::Task<qint64> partialFileLength(QString fileId, QString fileType);
    // Writes bytes at `offset` of the partial file (created when missing): a longer file is cut there
    // first, so a write that failed half-way is replaced instead of kept; a shorter one is an error.
    QCoro::Task<void> appendChunkBytes(QByteArray bytes, QString fileId, QString fileType, qint64 offset);
    // Deletes the partial file; a failed deletion is ignored.
    QCoro::Task<void> discardPartialChunkedFile(QString fileId, QString fileType);
    // Checks the partial file holds exactly totalBytes (StateError "Chunked file <id> incomplete: have
    // <h> bytes, expected <t>" otherwise, the partial file left in place), renames it to its final name
    // and points the row at it.
    QCoro::Task<void> finalizeChunkedFile(qint64 durationMs, QString fileExtension, QString fileId, QString fileType,
                                          qint64 totalBytes);
    // A file that arrived whole, as strict base64. Written atomically; the row changes only once the
    // file is in place. Every error is logged and thrown.
    QCoro::Task<void> saveImageFromBase64(QString base64, QString fileExtension, QString imageId);
    QCoro::Task<void> saveAttachmentFromBase64(QString attachmentId, QString base64, QString fileExtension);
    // Strict base64 (FormatException otherwise); long texts decode on the runner.
    QCoro::Task<QByteArray> decodeBase64(QString text);
    // Bytes free where files of this type go (negative: unknown).
    QCoro::Task<qint64> freeSpaceFor(QString fileType);

    // Who is receiving which file id, for the whole process.
    IncomingFileRegistry& incomingFiles() { return m_incoming; }

    // ---- repair ----

    QCoro::Task<MissingProjectFiles> findMissingFilesForProject(QString projectId);

private:
    QCoro::Task<QString> folderFor(QString fileType);
    QCoro::Task<QString> partialPath(QString fileId, QString fileType);
    QCoro::Task<QString> finalPath(QString fileId, QString fileType, QString fileExtension);
    QCoro::Task<QByteArray> readChunkBytes(qint64 chunkIndex, const FileChunkMeta& meta);
    QCoro::Task<QString> encodeBytes(QByteArray bytes);
    std::optional<QString> storedPathOf(const QString& fileId, const QString& fileType);
    void pointRowAt(const QString& fileId, const QString& fileType, const QString& finalPath);
    QSet<QString> filterAndCountRepairAttempts(const QSet<QString>& missing, int& excluded);
    QHash<QString, qint64> readRepairCounters() const;
    void writeRepairCounters(const QHash<QString, qint64>& counters);
    void clearRepairAttempts(const QString& fileId);
    QCoro::Task<QSet<QString>> missingAmong(QList<QPair<QString, QString>> idsAndPaths);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<ImageStorageService> m_storage;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<CategorizedLogger> m_log;
    FreeSpaceProbe m_freeSpace;
    IncomingFileRegistry m_incoming;

    // The chunk reader: reads on it run one at a time, each positioning it first.
    std::unique_ptr<QFile> m_reader;
    std::optional<QString> m_readerPath;
    qint64 m_readerPosition = 0;
    int m_readerOpens = 0;
};

} // namespace tovrin
