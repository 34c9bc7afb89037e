/*
 * Moves image and attachment files between devices in chunks of kChunkSize bytes, and works out
 * which files a project's rows name but the disk lacks. Sending starts with readFileChunkMeta,
 * whose result goes with a chunk index into the read methods; these share a single open file, so
 * reading in order needs no reopening or seeking. Receiving collects chunks in a partial file
 * beside the target: ask resumeChunkIndexFor where to go on, append in order, then
 * finalizeChunkedFile renames the file and points the row at it. Small files can arrive whole
 * through the two save methods. The repair part keeps a count of requests per file in the
 * preferences and stops asking once the limit is reached.
 */
#include "core/shared/sync_protocol/sync_file_transfer_service.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/util/atomic_file.h"
#include "core/util/isolate_runner_interface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <array>
#include <filesystem>
#include <vector>

namespace tovrin {

namespace {

// Passes the validator as an extension (a dot and four letters), so a partial file's name is built
// and confined by the same functions as a final one.
const QString kPartialSuffix = QStringLiteral(".part");

QString base64Text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// The standard alphabet's values; 0xFF for every other character below 128.
constexpr std::array<quint8, 128> kBase64Values = [] {
    std::array<quint8, 128> values{};
    values.fill(0xFF);
    // The alphabet in order: A to Z give 0 to 25, a to z 26 to 51, and below the digits 52 to 61,
    // so 'b' is 27 and '9' is 61.
    for (int i = 0; i < 26; ++i) {
        values[static_cast<size_t>('A' + i)] = static_cast<quint8>(i);
        values[static_cast<size_t>('a' + i)] = static_cast<quint8>(26 + i);
    }
    for (int i = 0; i < 10; ++i) {
        values[static_cast<size_t>('0' + i)] = static_cast<quint8>(52 + i);
    }
    values[static_cast<size_t>('+')] = 62;
    values[static_cast<size_t>('/')] = 63;
    return values;
}();

// 0xFF for a character outside the alphabet, "=" included.
inline quint32 base64Value(char16_t unit) {
    // The bound check keeps a unit of 128 or more from reading past the table.
    return unit < 128 ? kBase64Values[unit] : 0xFFu;
}

// Strict: whole groups of four characters of the standard alphabet, "=" only as the last one or two.
// Read straight from the text, four characters at a time, without a copy: a file chunk is a megabyte.
QByteArray strictBase64Decode(const QString& text) {
    const qsizetype length = text.size();
    if (length % 4 != 0) {
        throw FormatException(QStringLiteral("content is not base64"));
    }
    // Must come before the padding test, which reads the last two characters.
    if (length == 0) {
        return {};
    }
    const char16_t* in = QStringView(text).utf16();
    // "QUJD" has padding 0, "QUI=" 1 and "QQ==" 2. An "=" anywhere else is not counted here and is
    // caught later, because the table gives it 0xFF.
    const qsizetype padding = in[length - 1] != u'=' ? 0 : in[length - 2] != u'=' ? 1 : 2;
    // Each group gives three bytes less the padding: 8 characters ending in one "=" make 8 / 4 * 3
    // - 1 = 5 bytes. The buffer can start uninitialised because the loop and the tail together
    // write exactly that many.
    QByteArray out(length / 4 * 3 - padding, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // With padding, the last group is left to the tail below, since it yields fewer than three
    // bytes.
    const qsizetype whole = padding == 0 ? length : length - 4;
    // Collects the bits of the looked-up values so that the loop needs no branch. A bad character
    // leaves garbage in the buffer until the test at the end throws and the buffer is dropped.
    quint32 invalid = 0;
    for (qsizetype i = 0; i < whole; i += 4) {
        const quint32 a = base64Value(in[i]);
        const quint32 b = base64Value(in[i + 1]);
        const quint32 c = base64Value(in[i + 2]);
        const quint32 d = base64Value(in[i + 3]);
        invalid |= a | b | c | d;
        // Four 6-bit values make 24 bits. "QUJD" looks up as 16, 20, 9 and 3, which gives
        // 0x414243, the bytes of "ABC".
        const quint32 bits = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<unsigned char>(bits >> 16);
        o[1] = static_cast<unsigned char>(bits >> 8);
        o[2] = static_cast<unsigned char>(bits);
        o += 3;
    }
    // The short last group: "QQ==" gives 16 and 16, so bits is 0x410000 and the one byte written
    // is 0x41. For "A===" the second character is itself "=", whose 0xFF marks the text as
    // invalid.
    if (padding > 0) {
        const quint32 a = base64Value(in[whole]);
        const quint32 b = base64Value(in[whole + 1]);
        const quint32 c = padding == 1 ? base64Value(in[whole + 2]) : 0;
        invalid |= a | b | c;
        const quint32 bits = (a << 18) | (b << 12) | (c << 6);
        o[0] = static_cast<unsigned char>(bits >> 16);
        // With two "=" the buffer ends after o[0], so a second byte would be written past it.
        if (padding == 1) {
            o[1] = static_cast<unsigned char>(bits >> 8);
        }
    }
    // Every valid value lies below 64.
    if ((invalid & 0xC0u) != 0) {
        throw FormatException(QStringLiteral("content is not base64"));
    }
    return out;
}

// Every unit looked at without an early way out, which lets the compiler take many at a time: a chunk's
// text is a megabyte and checked on the event loop.
bool isAsciiText(const QString& text) {
    const char16_t* units = QStringView(text).utf16();
    // A bit set in one unit stays set in the OR, so the result is at most 0x7F exactly when no
    // unit lies above it. An empty text passes.
    char16_t seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        seen |= units[i];
    }
    return seen <= 0x7F;
}

// Gives -1 when the volume cannot be determined, which sets "unknown" apart from a full disk's 0.
qint64 defaultFreeSpace(const QString& folder) {
    const QStorageInfo info(folder);
    return info.isValid() ? info.bytesAvailable() : -1;
}

// Answers in the order of the paths, one entry each, which missingAmong relies on to match them to
// ids. An empty path and a directory both count as not existing.
std::vector<bool> fileTransferExistence(const QStringList& paths) {
    std::vector<bool> exists;
    exists.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) {
        exists.push_back(!path.isEmpty() && QFileInfo(path).isFile());
    }
    return exists;
}

} // namespace

// Writes the envelope as compact JSON with the bytes as base64 under payload[chunkDataKey]. It
// touches nothing but its argument, so buildChunkFrame can run it in place or on the runner.
QString encodeFileChunkEnvelope(FileChunkEnvelope record) {
    const auto payload = record.envelope.find("payload");
    // Without a payload object there is no place for the bytes, and the envelope is written as it
    // stands. The replace handler puts U+FFFD for invalid UTF-8, where the default one would
    // throw.
    if (payload == record.envelope.end() || !payload->is_object()) {
        const std::string text = record.envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    // Base64 never needs escaping: the envelope is written with an empty value in its place and the
    // encoded bytes go in between, which spares the writer a character-by-character pass over a megabyte.
    (*payload)[record.chunkDataKey] = std::string();
    const std::string text = record.envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The search text ends with the value's opening quote, as in "chunkData":", so the split falls
    // between the two quotes of the empty value. Quotes inside JSON strings are escaped, so the
    // text of another value cannot match.
    const std::string slot = '"' + record.chunkDataKey + "\":\"";
    const size_t payloadAt = text.find("\"payload\":{");
    // Starting at the payload skips a key of the same name that stands earlier in the envelope.
    const size_t slotAt = payloadAt == std::string::npos ? std::string::npos : text.find(slot, payloadAt);
    const QByteArray encoded = record.bytes.toBase64();
    // Reached when the key is not found as spelled, for example because it holds a character that
    // JSON escapes. The encoded text is then set as an ordinary value and the whole envelope is
    // written again.
    if (slotAt == std::string::npos) {
        (*payload)[record.chunkDataKey] = std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
        const std::string whole = record.envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        return QString::fromUtf8(whole.data(), static_cast<qsizetype>(whole.size()));
    }
    // An offset into the UTF-8 bytes, not into a QString. It lies just after an ASCII quote, so
    // cutting here cannot split a multi-byte character and both halves convert on their own.
    const size_t split = slotAt + slot.size();
    QString result;
    // Enough for the whole result, as UTF-8 text has no fewer bytes than its QString has units.
    result.reserve(static_cast<qsizetype>(text.size()) + encoded.size());
    result += QString::fromUtf8(text.data(), static_cast<qsizetype>(split));
    result += QLatin1StringView(encoded);
    result += QString::fromUtf8(text.data() + split, static_cast<qsizetype>(text.size() - split));
    return result;
}

// The logger and the free-space probe may be left out: a null logger falls back to the sync
// logger, and an empty probe to defaultFreeSpace.
SyncFileTransferService::SyncFileTransferService(std::shared_ptr<db::Database> database,
                                                 std::shared_ptr<ImageStorageService> storage,
                                                 std::shared_ptr<IsolateRunnerInterface> runner,
                                                 std::shared_ptr<PreferenceStore> preferences,
                                                 std::shared_ptr<CategorizedLogger> log, FreeSpaceProbe freeSpace)
    : m_database(std::move(database)), m_storage(std::move(storage)), m_runner(std::move(runner)),
      m_preferences(std::move(preferences)), m_log(log ? std::move(log) : AppLogger::sync()),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceProbe(defaultFreeSpace)) {}

SyncFileTransferService::~SyncFileTransferService() = default;

// Rounds up: exactly kChunkSize bytes make 1 chunk, one byte more makes 2. An empty file still
// counts as one chunk, so it too has something to send that makes the receiver create the file.
qint64 SyncFileTransferService::totalChunksFor(qint64 bytes) {
    if (bytes <= 0) {
        return 1;
    }
    return (bytes + kChunkSize - 1) / kChunkSize;
}

// Full size for each chunk but the last, which gets the rest. For 2 * kChunkSize + 5 bytes, index
// 1 gives kChunkSize, index 2 gives 5 and index 3 gives -1. For an empty file, index 0 gives 0, so
// 0 is a valid length and -1 means there is no such chunk.
qint64 SyncFileTransferService::chunkLengthFor(qint64 index, qint64 totalBytes) {
    if (index < 0 || totalBytes < 0 || index >= totalChunksFor(totalBytes)) {
        return -1;
    }
    return std::min(kChunkSize, totalBytes - index * kChunkSize);
}

// ---- folders and paths ----

QCoro::Task<QString> SyncFileTransferService::folderFor(QString fileType) {
    // Two statements: GCC 12 miscompiles a co_await inside a conditional expression.
    if (isAttachment(fileType)) {
        const QDir folder = co_await m_storage->getAttachmentsDirectory();
        co_return folder.absolutePath();
    }
    const QDir folder = co_await m_storage->getImagesDirectory();
    co_return folder.absolutePath();
}

// The image test is left off even for images, because the suffix is not an image extension. Throws
// for an invalid id, and so do the methods that go through here.
QCoro::Task<QString> SyncFileTransferService::partialPath(QString fileId, QString fileType) {
    // Checked before the folder is even asked for: a hostile id touches nothing.
    SyncFilePathValidator::safeFileName(fileId, kPartialSuffix);
    const QString folder = co_await folderFor(fileType);
    co_return SyncFilePathValidator::safePathWithin(folder, fileId, kPartialSuffix);
}

// An image accepts image extensions or none, an attachment any extension of valid form. As in
// partialPath, the first call checks the name before the folder is looked up, and the second
// confines the joined path.
QCoro::Task<QString> SyncFileTransferService::finalPath(QString fileId, QString fileType, QString fileExtension) {
    const bool image = !isAttachment(fileType);
    SyncFilePathValidator::safeFileName(fileId, fileExtension, image);
    const QString folder = co_await folderFor(fileType);
    co_return SyncFilePathValidator::safePathWithin(folder, fileId, fileExtension, image);
}

// No row and a row with a NULL path give the same nullopt. An empty path is returned as it is, so
// a caller that cares has to test for it, as hasCompleteFile does.
std::optional<QString> SyncFileTransferService::storedPathOf(const QString& fileId, const QString& fileType) {
    const QString sql = isAttachment(fileType)
                            ? QStringLiteral("SELECT file_path AS p FROM event_attachments WHERE id = ?")
                            : QStringLiteral("SELECT local_path AS p FROM images WHERE id = ?");
    const auto rows = m_database->customSelect(sql, {fileId});
    if (rows.empty() || rows.front().value(QStringLiteral("p")).isNull()) {
        return std::nullopt;
    }
    return rows.front().value(QStringLiteral("p")).toText();
}

// Updates and does not insert: when there is no row with this id, the path is recorded nowhere.
void SyncFileTransferService::pointRowAt(const QString& fileId, const QString& fileType, const QString& path) {
    // Rows keep the form relative to the storage folder, for images as for attachments; the path is this
    // device's own, so no change record is written for it.
    const QString stored = m_storage->toRelativePath(path);
    const QString sql = isAttachment(fileType)
                            ? QStringLiteral("UPDATE event_attachments SET file_path = ? WHERE id = ?")
                            : QStringLiteral("UPDATE images SET local_path = ? WHERE id = ?");
    m_database->customUpdate(sql, {stored, fileId});
}

// ---- sending ----

QCoro::Task<std::optional<FileChunkMeta>> SyncFileTransferService::readFileChunkMeta(QString fileId, QString fileType) {
    // A missing row, a missing file and an exception all end as nullopt with a log entry, so one
    // bad file does not stop the caller's transfer with an exception.
    try {
        const std::optional<QString> stored = storedPathOf(fileId, fileType);
        if (!stored) {
            m_log->w(QStringLiteral("Image file not found, skipping"),
                     Json{{"imageId", fileId}, {"fileType", fileType}});
            co_return std::nullopt;
        }
        const QString path = m_storage->resolveStoredPath(*stored);
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile()) {
            m_log->w(QStringLiteral("File not found on disk — skipping chunked transfer"),
                     Json{{"imageId", fileId}, {"fileType", fileType}, {"action", "skipped_missing_file"}});
            co_return std::nullopt;
        }
        const qint64 length = info.size();
        // QFileInfo splits at "\\" on Windows alone, so a stored path such as a\b.png is brought
        // to "/" first and gives b.png on each platform. trimmed() returns a copy, and the stored
        // value stays unchanged.
        const QString name = QFileInfo(stored->trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        // The extension runs from the last dot: "a.tar.gz" gives ".gz". A name without a dot gives
        // ".jpg" for an image and an empty extension for an attachment.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        QString extension;
        if (dot >= 0) {
            extension = name.mid(dot);
        } else if (!isAttachment(fileType)) {
            extension = QStringLiteral(".jpg");
        }
        // The chunk count is fixed here from the size at this moment, and readChunkBytes uses it
        // to know when the last chunk has been read.
        co_return FileChunkMeta{fileId, fileType, extension, info.absoluteFilePath(), length, totalChunksFor(length)};
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to transfer image file"), Json{{"imageId", fileId}}, LogError(error));
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> SyncFileTransferService::readChunkBytes(qint64 chunkIndex, const FileChunkMeta& meta) {
    // Synchronous from here to the end: no other transfer's read can move the reader in between.
    try {
        // One file is held open at a time. Transfers that take turns still read correctly, but
        // each change of path closes one file and opens the other.
        if (!m_reader || m_readerPath != meta.absolutePath) {
            releaseChunkReader();
            auto file = std::make_unique<QFile>(meta.absolutePath);
            if (!file->open(QIODevice::ReadOnly)) {
                throw TovrinException(QStringLiteral("cannot open %1: %2").arg(meta.absolutePath, file->errorString()));
            }
            m_reader = std::move(file);
            m_readerPath = meta.absolutePath;
            m_readerPosition = 0;
            ++m_readerOpens;
        }
        const qint64 offset = chunkIndex * kChunkSize;
        // Reading in order needs no seek: after a full chunk 0 the position is kChunkSize, which
        // is the offset of chunk 1. A repeated or skipped chunk does not match and seeks.
        if (chunkIndex < 0 || offset != m_readerPosition) {
            if (chunkIndex < 0 || !m_reader->seek(offset)) {
                throw TovrinException(
                    QStringLiteral("cannot seek %1 to chunk %2").arg(meta.absolutePath).arg(chunkIndex));
            }
        }
        QByteArray bytes = m_reader->read(kChunkSize);
        // A read at the end of the file also gives a null array, so the error state decides. This
        // lets chunk 0 of an empty file come back as empty bytes instead of a failure.
        if (bytes.isNull() && m_reader->error() != QFileDevice::NoError) {
            throw TovrinException(QStringLiteral("cannot read %1: %2").arg(meta.absolutePath, m_reader->errorString()));
        }
        // Counts the bytes really read, so after a short read the next chunk's offset differs and
        // forces a seek.
        m_readerPosition = offset + bytes.size();
        // The last chunk closes the file, so it is not held open after the transfer. A transfer
        // that stops earlier keeps it open until releaseChunkReader is called, another file is
        // read or the service is destroyed.
        if (chunkIndex >= meta.totalChunks - 1) {
            releaseChunkReader();
        }
        co_return bytes;
    } catch (...) {
        // After a failure the tracked position may no longer match the file, so the reader is
        // dropped and a retry opens it afresh.
        releaseChunkReader();
        throw;
    }
}

// Short input is encoded on the spot. From kBackgroundThreshold bytes on, the work goes to the
// runner, and the bytes travel as an argument, so the job shares no state with the service.
QCoro::Task<QString> SyncFileTransferService::encodeBytes(QByteArray bytes) {
    if (bytes.size() < kBackgroundThreshold) {
        co_return base64Text(bytes);
    }
    auto encode = [](QByteArray input) { return base64Text(input); };
    co_return co_await m_runner->run(std::move(encode), std::move(bytes));
}

// Gives the bare base64 text of one chunk, for callers that build their own message;
// buildFileChunkJson gives a finished frame.
QCoro::Task<QString> SyncFileTransferService::readFileChunkBase64(qint64 chunkIndex, FileChunkMeta meta) {
    QByteArray bytes = co_await readChunkBytes(chunkIndex, meta);
    co_return co_await encodeBytes(std::move(bytes));
}

QCoro::Task<QString> SyncFileTransferService::buildFileChunkJson(qint64 chunkIndex, FileChunkMeta meta,
                                                                 DateTime timestamp) {
    // The "file_chunk" frame: the envelope's keys, then the payload's in the wire order.
    Json payload = Json::object();
    payload["imageId"] = meta.fileId;
    payload["chunkIndex"] = chunkIndex;
    payload["totalChunks"] = meta.totalChunks;
    // Empty for now, but set here so that the key has its place in the payload;
    // encodeFileChunkEnvelope later puts the encoded bytes there.
    payload["chunkData"] = "";
    Json envelope = Json::object();
    envelope["type"] = "file_chunk";
    envelope["timestamp"] = timestamp.toUtc().toIso8601String();
    envelope["payload"] = std::move(payload);
    // meta is moved last, after the payload has taken its fields. The key passed here must be the
    // one set in the payload above.
    auto building = buildChunkFrame(chunkIndex, std::move(meta), std::move(envelope), "chunkData");
    co_return co_await std::move(building);
}

QCoro::Task<QString> SyncFileTransferService::buildChunkFrame(qint64 chunkIndex, FileChunkMeta meta, Json envelope,
                                                              std::string chunkDataKey) {
    // The file is read here and not on the runner, because the open reader belongs to the service
    // and is not guarded. Just the encoding, which works on its own record, may leave the event
    // loop.
    QByteArray bytes = co_await readChunkBytes(chunkIndex, meta);
    FileChunkEnvelope record{std::move(bytes), std::move(chunkDataKey), std::move(envelope)};
    if (record.bytes.size() < kBackgroundThreshold) {
        co_return encodeFileChunkEnvelope(std::move(record));
    }
    auto encode = [](FileChunkEnvelope input) { return encodeFileChunkEnvelope(std::move(input)); };
    co_return co_await m_runner->run(std::move(encode), std::move(record));
}

void SyncFileTransferService::releaseChunkReader() {
    // The members are reset before the old file is closed, so the service already counts as having
    // no reader. Calling this without an open reader is harmless, and a failed close is logged,
    // not thrown.
    std::unique_ptr<QFile> old = std::move(m_reader);
    m_reader.reset();
    m_readerPath.reset();
    m_readerPosition = 0;
    if (old) {
        old->close();
        if (old->error() != QFileDevice::NoError) {
            m_log->d(QStringLiteral("Chunk reader close failed"), Json{{"error", old->errorString()}});
        }
    }
}

bool SyncFileTransferService::hasOpenChunkReader() const {
    return m_reader != nullptr;
}

// A set, so several records about one image give one id. The record's action is not looked at, so
// records of deletions are included.
QSet<QString> SyncFileTransferService::extractImageIds(const QList<ChangelogEntry>& records) {
    QSet<QString> ids;
    for (const ChangelogEntry& record : records) {
        if (record.objectType == QLatin1String("image")) {
            ids.insert(record.objectId);
        }
    }
    return ids;
}

QSet<QString> SyncFileTransferService::extractAttachmentIds(const QList<ChangelogEntry>& records) {
    QSet<QString> ids;
    for (const ChangelogEntry& record : records) {
        if (record.objectType == QLatin1String("event_attachment")) {
            ids.insert(record.objectId);
        }
    }
    return ids;
}

// ---- receiving ----

QCoro::Task<bool> SyncFileTransferService::hasCompleteFile(QString fileId, QString fileType, qint64 expectedBytes) {
    // Compares the size, not the content: a file of the expected length counts as complete. No
    // row, an empty path or a missing file gives false.
    const std::optional<QString> stored = storedPathOf(fileId, fileType);
    if (!stored || stored->isEmpty()) {
        co_return false;
    }
    const QString path = m_storage->resolveStoredPath(*stored);
    const QFileInfo info(path);
    co_return !path.isEmpty() && info.isFile() && info.size() == expectedBytes;
}

// -1 means there is no partial file, while 0 means one exists and is still empty.
QCoro::Task<qint64> SyncFileTransferService::partialFileLength(QString fileId, QString fileType) {
    const QString path = co_await partialPath(fileId, fileType);
    const QFileInfo info(path);
    co_return info.isFile() ? info.size() : -1;
}

// Returns the index of the next chunk to receive. With two and a half chunks on disk, the file is
// cut to two and the result is 2, since indexes start at 0. This changes the file, so it must not
// run while a chunk of the same file is being appended.
QCoro::Task<qint64> SyncFileTransferService::resumeChunkIndexFor(QString fileId, QString fileType) {
    const QString path = co_await partialPath(fileId, fileType);
    QFile file(path);
    if (!file.exists()) {
        co_return 0;
    }
    const qint64 length = file.size();
    const qint64 whole = length / kChunkSize;
    if (length % kChunkSize != 0) {
        // A chunk cut off by a crash or a lost connection: only whole chunks are kept.
        if (!file.open(QIODevice::ReadWrite) || !file.resize(whole * kChunkSize)) {
            throw TovrinException(QStringLiteral("cannot cut partial file %1: %2").arg(path, file.errorString()));
        }
        file.close();
    }
    co_return whole;
}

QCoro::Task<void> SyncFileTransferService::appendChunkBytes(QByteArray bytes, QString fileId, QString fileType,
                                                            qint64 offset) {
    // offset is the byte at which this chunk belongs, and the file must already reach that far.
    // ReadWrite creates a missing file without cutting an existing one, so the first chunk at
    // offset 0 needs no preparation.
    const QString path = co_await partialPath(fileId, fileType);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw TovrinException(QStringLiteral("cannot open partial file %1: %2").arg(path, file.errorString()));
    }
    const qint64 length = file.size();
    // A gap means that an earlier chunk is missing. Writing anyway would leave a hole that the
    // size check in finalizeChunkedFile could not see.
    if (length < offset) {
        throw StateError(
            QStringLiteral("Partial file %1 holds %2 bytes, chunk starts at %3").arg(fileId).arg(length).arg(offset));
    }
    // A chunk that comes twice replaces itself: with three chunks on disk and the offset of the
    // third, the file is cut to two and the third is written again. Whatever lay beyond the offset
    // is lost, so chunks have to come in order. The steps run from left to right and stop at the
    // first failure.
    if ((length > offset && !file.resize(offset)) || !file.seek(offset) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        // Read before close(), which resets the error string.
        const QString reason = file.errorString();
        file.close();
        throw TovrinException(QStringLiteral("cannot write partial file %1: %2").arg(path, reason));
    }
    file.close();
}

// The receiving steps leave the partial file in place when they fail, so that a transfer can
// resume. This drops it, after which resumeChunkIndexFor gives 0.
QCoro::Task<void> SyncFileTransferService::discardPartialChunkedFile(QString fileId, QString fileType) {
    const QString path = co_await partialPath(fileId, fileType);
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

QCoro::Task<void> SyncFileTransferService::finalizeChunkedFile(qint64 durationMs, QString fileExtension, QString fileId,
                                                               QString fileType, qint64 totalBytes) {
    const QString partial = co_await partialPath(fileId, fileType);
    const QFileInfo info(partial);
    // -1 keeps a missing partial apart from an empty one: a file of 0 bytes can be finalised, but
    // its single empty chunk must have been appended first to create the partial.
    const qint64 have = info.isFile() ? info.size() : -1;
    if (have != totalBytes) {
        throw StateError(QStringLiteral("Chunked file %1 incomplete: have %2 bytes, expected %3")
                             .arg(fileId)
                             .arg(have)
                             .arg(totalBytes));
    }
    // Throws for an extension that is not allowed, before anything on disk or in the row has
    // changed. The target lies in the same folder as the partial, which lets the rename below be a
    // plain move.
    const QString target = co_await finalPath(fileId, fileType, fileExtension);
    // The row will name the file once it is in place: its bytes reach the disk first, so a power cut
    // never leaves a named file cut short (the repair pass only looks for files that are missing).
    // A flush of megabytes can take a second on a busy disk: it runs beside the event loop.
    auto flush = [](QString path) {
        QString reason;
        // An empty result means success, so a failure without a reason needs a text of its own or
        // it would pass as one.
        return syncFileToDisk(path, &reason) ? QString() : reason.isEmpty() ? QStringLiteral("refused") : reason;
    };
    const QString refused = co_await m_runner->run(std::move(flush), partial);
    if (!refused.isEmpty()) {
        throw TovrinException(QStringLiteral("cannot put %1 on the disk: %2").arg(partial, refused));
    }
    // With an error code the rename reports failure without throwing, and the partial's path can
    // go into the exception.
    std::error_code error;
    // Replaces a stale file of the same name in one step.
    std::filesystem::rename(std::filesystem::path(partial.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), error);
    if (error) {
        throw TovrinException(QStringLiteral("cannot move %1 into place: %2")
                                  .arg(partial, QString::fromLocal8Bit(error.message().c_str())));
    }
    // Comes after the rename, so a failure up to here leaves the row with its old path. The file
    // has now arrived, so its count of repair requests is cleared too.
    pointRowAt(fileId, fileType, target);
    clearRepairAttempts(fileId);
    EnhancedSyncLogger::logFileTransferred(fileId, totalBytes, durationMs);
    m_log->d(QStringLiteral("Chunked file finalised"),
             Json{{"imageId", fileId}, {"fileType", fileType}, {"sizeBytes", totalBytes}});
}

QCoro::Task<QByteArray> SyncFileTransferService::decodeBase64(QString text) {
    // Refuses text beyond ASCII before a long one is handed to the runner.
    if (!isAsciiText(text)) {
        throw FormatException(QStringLiteral("content is not base64"));
    }
    // Counts characters here, where encodeBytes counts bytes, so the same content reaches the
    // threshold sooner when decoded.
    if (text.size() < kBackgroundThreshold) {
        co_return strictBase64Decode(text);
    }
    auto decode = [](QString input) { return strictBase64Decode(input); };
    co_return co_await m_runner->run(std::move(decode), std::move(text));
}

QCoro::Task<qint64> SyncFileTransferService::freeSpaceFor(QString fileType) {
    const QString folder = co_await folderFor(fileType);
    // With the default probe a negative answer means that the space is unknown, not that the disk
    // is full.
    co_return m_freeSpace(folder);
}

QCoro::Task<void> SyncFileTransferService::saveImageFromBase64(QString base64, QString fileExtension, QString imageId) {
    try {
        // The target comes first, so a bad id or extension is refused before the text is decoded.
        const QString target = co_await finalPath(imageId, kImageType, fileExtension);
        const QByteArray bytes = co_await decodeBase64(std::move(base64));
        QString reason;
        // The write goes straight to the final name without a partial file, so an interrupted
        // transfer of this kind cannot be resumed. The row is pointed at the file after the write
        // has succeeded.
        if (!writeFileAtomically(target, bytes, &reason)) {
            throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, reason));
        }
        pointRowAt(imageId, kImageType, target);
        m_log->d(QStringLiteral("Image file received and saved"),
                 Json{{"imageId", imageId}, {"sizeBytes", bytes.size()}, {"path", target}});
        EnhancedSyncLogger::logFileTransferred(imageId, bytes.size(), 0);
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to save received image"), Json{{"imageId", imageId}}, LogError(error));
        // Logged here and passed on, so the caller still learns that the image was not saved.
        throw;
    }
}

QCoro::Task<void> SyncFileTransferService::saveAttachmentFromBase64(QString attachmentId, QString base64,
                                                                    QString fileExtension) {
    try {
        // Follows the same steps as saveImageFromBase64, but with the attachment folder and table
        // and without the limit to image extensions.
        const QString target = co_await finalPath(attachmentId, kAttachmentType, fileExtension);
        const QByteArray bytes = co_await decodeBase64(std::move(base64));
        QString reason;
        if (!writeFileAtomically(target, bytes, &reason)) {
            throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, reason));
        }
        pointRowAt(attachmentId, kAttachmentType, target);
        m_log->d(QStringLiteral("Received attachment file"), Json{{"attachmentId", attachmentId},
                                                                  {"sizeBytes", bytes.size()},
                                                                  {"path", m_storage->toRelativePath(target)}});
        EnhancedSyncLogger::logFileTransferred(attachmentId, bytes.size(), 0);
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to save received attachment"), Json{{"attachmentId", attachmentId}},
                 LogError(error));
        throw;
    }
}

// ---- repair ----

QCoro::Task<QSet<QString>> SyncFileTransferService::missingAmong(QList<QPair<QString, QString>> idsAndPaths) {
    // Takes pairs of id and resolved path and returns the ids whose path is not a file. The paths
    // go to the runner in batches, one awaited before the next is sent, so a large project keeps
    // the disk checks off the event loop.
    QSet<QString> missing;
    for (qsizetype start = 0; start < idsAndPaths.size(); start += kExistenceBatch) {
        QStringList paths;
        const qsizetype end = std::min<qsizetype>(start + kExistenceBatch, idsAndPaths.size());
        for (qsizetype i = start; i < end; ++i) {
            paths << idsAndPaths[i].second;
        }
        auto check = [](QStringList input) { return fileTransferExistence(input); };
        const std::vector<bool> exists = co_await m_runner->run(std::move(check), std::move(paths));
        for (qsizetype i = start; i < end; ++i) {
            // The answers count from 0 in each batch, while i runs over the whole list, hence i -
            // start.
            if (!exists[static_cast<size_t>(i - start)]) {
                missing.insert(idsAndPaths[i].first);
            }
        }
    }
    co_return missing;
}

QCoro::Task<MissingProjectFiles> SyncFileTransferService::findMissingFilesForProject(QString projectId) {
    QSet<QString> imageIds;
    QSet<QString> attachmentIds;
    // Found through the object-type index, so the read grows with the file records, not with every record
    // of the project: the project's own indexes would have it walk them all on the event loop. The unary
    // plus keeps the planner off those.
    for (const db::SqlRow& row : m_database->customSelect(
             QStringLiteral("SELECT DISTINCT object_type AS t, object_id AS id FROM changelogs WHERE object_type IN "
                            "('image', 'event_attachment') AND +project_id = ? AND action_type <> 'delete'"),
             {projectId})) {
        (row.value(QStringLiteral("t")).toText() == QLatin1String("image") ? imageIds : attachmentIds)
            .insert(row.value(QStringLiteral("id")).toText());
    }
    // The query drops delete records, not deleted objects: one that was created and later deleted
    // still comes out through its older record. If its row is gone, storedPathOf gives nothing and
    // it is left out here, as is a row that has no path yet.
    QList<QPair<QString, QString>> images;
    for (const QString& id : std::as_const(imageIds)) {
        if (const auto stored = storedPathOf(id, kImageType)) {
            images.append({id, m_storage->resolveStoredPath(*stored)});
        }
    }
    QList<QPair<QString, QString>> attachments;
    for (const QString& id : std::as_const(attachmentIds)) {
        if (const auto stored = storedPathOf(id, kAttachmentType)) {
            attachments.append({id, m_storage->resolveStoredPath(*stored)});
        }
    }
    const QSet<QString> missingImages = co_await missingAmong(std::move(images));
    const QSet<QString> missingAttachments = co_await missingAmong(std::move(attachments));
    // Shared by both calls below, which add to it, so the log shows images and attachments
    // together.
    int excluded = 0;
    MissingProjectFiles result;
    // Counts a request for each id it returns, so this method is more than a query: calling it
    // without then asking a peer uses up attempts.
    result.imageIds = filterAndCountRepairAttempts(missingImages, excluded);
    result.attachmentIds = filterAndCountRepairAttempts(missingAttachments, excluded);
    if (!result.imageIds.isEmpty() || !result.attachmentIds.isEmpty()) {
        m_log->i(QStringLiteral("Missing files detected for project — will request from peer"),
                 Json{{"projectId", projectId},
                      {"missingImages", result.imageIds.size()},
                      {"missingAttachments", result.attachmentIds.size()},
                      {"permanentlyMissingExcluded", excluded}});
    }
    co_return result;
}

// Missing, empty or unreadable text gives an empty map, and an entry that is not a number is
// skipped, so damaged preferences restart the counting instead of stopping the repair.
QHash<QString, qint64> SyncFileTransferService::readRepairCounters() const {
    QHash<QString, qint64> counters;
    const std::optional<QString> text = m_preferences->getString(kRepairAttemptsKey);
    if (!text || text->isEmpty()) {
        return counters;
    }
    // With exceptions turned off, a parse error gives a discarded value, which the is_object test
    // below rejects.
    const Json parsed = Json::parse(text->toStdString(), nullptr, false);
    if (!parsed.is_object()) {
        return counters;
    }
    for (const auto& [key, value] : parsed.items()) {
        if (value.is_number()) {
            // Read as a double so that a number stored with a fraction part, such as 3.0, is
            // accepted as 3.
            counters.insert(QString::fromStdString(key), static_cast<qint64>(value.get<double>()));
        }
    }
    return counters;
}

// Replaces the whole stored map, so callers pass everything they read with their change applied. A
// failed write is logged, and the old counts then stay in force.
void SyncFileTransferService::writeRepairCounters(const QHash<QString, qint64>& counters) {
    Json object = Json::object();
    QStringList keys = counters.keys();
    keys.sort();
    for (const QString& key : std::as_const(keys)) {
        object[key.toStdString()] = counters.value(key);
    }
    if (!m_preferences->setString(kRepairAttemptsKey, QString::fromStdString(object.dump()))) {
        m_log->w(QStringLiteral("Could not store the repair counters"), Json{{"count", counters.size()}});
    }
}

// Returns the ids still worth requesting and raises their counts. With a limit of 5, counts 0 to 4
// are kept and become 1 to 5; at 5 the id is given up, reported once and set to 6; from 6 on it is
// left out without a warning.
QSet<QString> SyncFileTransferService::filterAndCountRepairAttempts(const QSet<QString>& missing, int& excluded) {
    if (missing.isEmpty()) {
        return missing;
    }
    QHash<QString, qint64> counters = readRepairCounters();
    QSet<QString> kept;
    QStringList givenUp;
    QStringList ordered(missing.begin(), missing.end());
    // Sorted because a set has no fixed order; the ids named in the warning would otherwise change
    // from run to run.
    ordered.sort();
    for (const QString& id : std::as_const(ordered)) {
        const qint64 count = counters.value(id, 0);
        if (count < kRepairLimit) {
            counters.insert(id, count + 1);
            kept.insert(id);
        } else if (count == kRepairLimit) {
            // One above the limit marks the id as already reported, which keeps the warning from
            // coming back on each later check.
            counters.insert(id, kRepairLimit + 1);
            givenUp << id;
            ++excluded;
        } else {
            ++excluded;
        }
    }
    if (!givenUp.isEmpty()) {
        Json ids = Json::array();
        // At most ten ids go into the log, while the count beside them covers all that were given
        // up this time.
        for (const QString& id : givenUp.mid(0, 10)) {
            ids.push_back(id);
        }
        m_log->w(
            QStringLiteral("Giving up repair for permanently-missing files (no peer produced them after 5 requests)"),
            Json{{"count", givenUp.size()}, {"ids", std::move(ids)}});
    }
    writeRepairCounters(counters);
    return kept;
}

void SyncFileTransferService::clearRepairAttempts(const QString& fileId) {
    QHash<QString, qint64> counters = readRepairCounters();
    // Writes just when there was a count to remove, so finalising a file that was never under
    // repair does not touch the preferences.
    if (counters.remove(fileId) > 0) {
        writeRepairCounters(counters);
    }
}

} // namespace tovrin
