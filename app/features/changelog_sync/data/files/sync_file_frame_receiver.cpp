/*
 * Turns incoming file frames into the replies that go back to the sender, while the chunked
 * receiver does the storing. A frame is routed by its type to one of three handlers, which read
 * the payload, pass the data on and build the reply list. Exceptions from the receiver are caught
 * and logged, and the outcome shows only in which replies are returned. An empty list means that
 * nothing is sent back.
 */
#include "features/changelog_sync/data/files/sync_file_frame_receiver.h"

#include "core/domain/services/runtime/clock.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <exception>

namespace tovrin {

namespace {

// A missing payload, a missing key and a JSON null all give the fallback, while a value of another
// type throws, so a number sent as `imageId` is refused rather than converted.
QString fileFrameText(const Json* payload, const char* key, const QString& fallback) {
    if (payload == nullptr) {
        return fallback;
    }
    const auto found = payload->find(key);
    if (found == payload->end() || found->is_null()) {
        return fallback;
    }
    if (!found->is_string()) {
        throw FormatException(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// Follows the same rule with 0 as the fallback. A number written with a fraction, such as 3.0, is
// not an integer to the JSON library and throws as well.
qint64 fileFrameInteger(const Json* payload, const char* key) {
    if (payload == nullptr) {
        return 0;
    }
    const auto found = payload->find(key);
    if (found == payload->end() || found->is_null()) {
        return 0;
    }
    if (!found->is_number_integer()) {
        throw FormatException(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    }
    return found->get<qint64>();
}

} // namespace

// `m_receiver` is given `m_log`, so `m_log` must stay declared before it in the class: members are
// initialised in declaration order.
SyncFileFrameReceiver::SyncFileFrameReceiver(std::shared_ptr<SyncFileTransferService> files,
                                             std::shared_ptr<Clock> clock, std::shared_ptr<const WallClock> wallClock,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_clock(std::move(clock)), m_log(log ? std::move(log) : AppLogger::sync()),
      m_receiver(std::move(files), std::move(wallClock), m_log) {}

// Has to name the same types as the branches in `handle`; a type listed only here would be
// accepted and then get no reply.
bool SyncFileFrameReceiver::handles(const QString& type) {
    return type == QLatin1String(ws_type::fileBegin) || type == QLatin1String(ws_type::fileChunk) ||
           type == QLatin1String(ws_type::fileTransfer);
}

QCoro::Task<QList<WsChangelogMessage>> SyncFileFrameReceiver::handle(WsChangelogMessage frame, QString connection) {
    if (frame.type() == QLatin1String(ws_type::fileBegin)) {
        co_return co_await fileBegin(std::move(frame), std::move(connection));
    }
    if (frame.type() == QLatin1String(ws_type::fileChunk)) {
        co_return co_await fileChunk(std::move(frame), std::move(connection));
    }
    if (frame.type() == QLatin1String(ws_type::fileTransfer)) {
        co_return co_await fileTransfer(std::move(frame), std::move(connection));
    }
    co_return QList<WsChangelogMessage>{};
}

// Replies with the chunk index to start from. Receiving 0 makes the sender begin at the first
// chunk, while 4 means that chunks 0 to 3 need not be sent again.
QCoro::Task<QList<WsChangelogMessage>> SyncFileFrameReceiver::fileBegin(WsChangelogMessage frame, QString connection) {
    QList<WsChangelogMessage> replies;
    const Json* payload = frame.payload();
    QString fileId;
    // The id is read apart from the other fields because a resume has to name its file: without a
    // usable id there is no reply, whereas a later failure can still be answered.
    try {
        fileId = fileFrameText(payload, "imageId", {});
    } catch (const std::exception& error) {
        m_log->w(QStringLiteral("file_begin handling failed — requesting full resend"), Json{{"error", error.what()}});
        co_return replies;
    }
    if (fileId.isEmpty()) {
        co_return replies;
    }
    ChunkedFileBegin answer;
    std::exception_ptr failure;
    try {
        const QString fileType = fileFrameText(payload, "fileType", SyncFileTransferService::kImageType);
        const QString extension = fileFrameText(payload, "fileExtension", {});
        const qint64 totalBytes = fileFrameInteger(payload, "totalBytes");
        const qint64 totalChunks = fileFrameInteger(payload, "totalChunks");
        answer = co_await m_receiver.begin(extension, fileId, fileType, totalBytes, totalChunks, connection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(QStringLiteral("file_begin handling failed — requesting full resend"),
                 Json{{"fileId", fileId}, {"error", describeException(failure)}});
        // A failure after the id is known becomes a resume from chunk 0 without an
        // acknowledgement.
        answer = ChunkedFileBegin{false, 0, false};
    }
    replies << WsChangelogMessage::fileResume(m_clock->now(), fileId, answer.fromChunkIndex);
    // The acknowledgement follows the resume in the list, so the sender gets the two in that
    // order. A declined file gets the resume alone, because an acknowledgement would report it as
    // received.
    if (answer.alreadyComplete && !answer.declined) {
        replies << WsChangelogMessage::fileAck(m_clock->now(), fileId);
    }
    co_return replies;
}

// Most of a transfer passes without replies: as long as the receiver reports the file as
// incomplete, the list stays empty, and the one acknowledgement comes with the chunk that
// completes it.
QCoro::Task<QList<WsChangelogMessage>> SyncFileFrameReceiver::fileChunk(WsChangelogMessage frame, QString connection) {
    QList<WsChangelogMessage> replies;
    const Json* payload = frame.payload();
    QString fileId;
    // Declared outside the try, like `fileId`, so that the warning can name the chunk; it is still
    // 0 there if reading the index itself failed.
    qint64 chunkIndex = 0;
    bool complete = false;
    std::exception_ptr failure;
    try {
        fileId = fileFrameText(payload, "imageId", {});
        if (fileId.isEmpty()) {
            co_return replies;
        }
        chunkIndex = fileFrameInteger(payload, "chunkIndex");
        const qint64 totalChunks = fileFrameInteger(payload, "totalChunks");
        QString chunkData = fileFrameText(payload, "chunkData", {});
        complete = co_await m_receiver.acceptChunk(std::move(chunkData), chunkIndex, fileId, totalChunks, connection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Leaving the acknowledgement out is how the sender learns of the failure: its wait for it
        // runs out.
        m_log->w(QStringLiteral("file_chunk handling failed — skipping ack"),
                 Json{{"fileId", fileId}, {"chunkIndex", chunkIndex}, {"error", describeException(failure)}});
        co_return replies;
    }
    if (complete) {
        replies << WsChangelogMessage::fileAck(m_clock->now(), fileId);
    }
    co_return replies;
}

// Handles a file that arrives in a single frame, so there is no resume step and the only possible
// reply is an acknowledgement.
QCoro::Task<QList<WsChangelogMessage>> SyncFileFrameReceiver::fileTransfer(WsChangelogMessage frame,
                                                                           QString connection) {
    QList<WsChangelogMessage> replies;
    WsChangelogMessage::LegacyFileTransfer file;
    try {
        file = frame.readFileTransfer();
    } catch (const std::exception& error) {
        m_log->w(QStringLiteral("Refusing malformed file_transfer"), Json{{"error", error.what()}});
        // The fields could not be read, so there is no id to put into a reply.
        co_return replies;
    }
    // A frame without id or content is acknowledged although nothing is saved, unlike the failures
    // below, which stay unanswered. The reply repeats the id as received.
    if (file.imageId.isEmpty() || file.fileContent.isEmpty()) {
        m_log->w(QStringLiteral("Skipping file transfer with empty payload"),
                 Json{{"imageId", file.imageId},
                      {"hasFileContent", !file.fileContent.isEmpty()},
                      {"fileExtension", file.fileExtension},
                      {"fileType", file.fileType}});
        replies << WsChangelogMessage::fileAck(m_clock->now(), file.imageId);
        co_return replies;
    }
    std::exception_ptr failure;
    try {
        // The content is moved because it can be large; id and type are copied, as the warning and
        // the acknowledgement still need them.
        WholeIncomingFile whole{file.imageId, std::move(file.fileContent), file.fileExtension, file.fileType};
        co_await m_receiver.acceptWholeFile(std::move(whole), connection);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(QStringLiteral("File save failed — skipping ACK so sender retries"),
                 Json{{"imageId", file.imageId}, {"fileType", file.fileType}, {"error", describeException(failure)}});
        co_return replies;
    }
    // Reached only after the receiver has taken the file without throwing, so the sender is not
    // told of success early.
    replies << WsChangelogMessage::fileAck(m_clock->now(), file.imageId);
    co_return replies;
}

} // namespace tovrin
