/*
 * Runs the file phase of a share: lists the project's files, hands them to a transfer loop and
 * ends with a completion frame. The loop gets its work as callbacks; two of them, awaitAck and
 * awaitResume, suspend until handleFileAck or handleFileResume brings the joiner's answer, the
 * time runs out or cancelWaits is called. Answers that come before their wait are kept in
 * m_earlyAcks and m_earlyResumes, so a quick joiner is not missed. Waiters are held by file id,
 * with one current waiter for each.
 */
#include "features/project_sharing/data/owner/owner_file_streamer.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/services/database_export_service.h"

#include <algorithm>

namespace tovrin {

namespace {

QStringList ownerFilesSorted(const QSet<QString>& ids) {
    QStringList list(ids.cbegin(), ids.cend());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// m_loop takes the member because the parameter has been moved from by then. This needs
// m_scheduler to be declared ahead of m_loop, as members are initialised in order of declaration.
OwnerFileStreamer::OwnerFileStreamer(std::shared_ptr<WebSocketServerService> server,
                                     std::shared_ptr<DatabaseExportService> exportService,
                                     std::shared_ptr<SyncFileTransferService> files,
                                     std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<Scheduler> scheduler,
                                     std::shared_ptr<WallClock> clock, std::shared_ptr<TaggedLogger> log)
    : m_server(std::move(server)), m_export(std::move(exportService)), m_files(std::move(files)),
      m_session(std::move(session)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(std::move(log)), m_loop(m_scheduler) {}

// Errors from the listing and from the loop are logged and not passed on, so the completion frame
// is still sent after them.
QCoro::Task<void> OwnerFileStreamer::streamFiles(QString clientId, QString projectId) {
    const std::shared_ptr<OwnerFileStreamer> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    const quint64 generation = session->generation;
    m_running = true;
    qint64 fileCount = 0;
    qint64 sent = 0;
    qint64 skipped = 0;
    try {
        auto listing = m_export->getProjectFileIds(projectId);
        const ProjectFileIds ids = co_await std::move(listing);
        // Images first; an id that is also an attachment goes once, as an attachment.
        QHash<QString, QString> kinds;
        for (const QString& id : ids.imageIds) {
            kinds.insert(id, SyncFileTransferService::kImageType);
        }
        for (const QString& id : ids.attachmentIds) {
            kinds.insert(id, SyncFileTransferService::kAttachmentType);
        }
        // With images a, b, c and attachment c the order is a, b, c, and kinds holds c as an
        // attachment because the later insert replaced the first. Sorting gives the same order on
        // each run, which a QSet does not.
        QStringList order = ownerFilesSorted(ids.imageIds - ids.attachmentIds);
        order += ownerFilesSorted(ids.attachmentIds);
        fileCount = order.size();
        // Early answers are kept only for these ids, which bounds both early sets. What a former
        // run left in them is cleared before the first file is announced.
        m_phaseFiles = QSet<QString>(order.cbegin(), order.cend());
        m_earlyAcks.clear();
        m_earlyResumes.clear();
        m_log->i(QStringLiteral("Starting file phase"),
                 Json{{"clientId", clientId},
                      {"images", static_cast<qint64>(ids.imageIds.size())},
                      {"attachments", static_cast<qint64>(ids.attachmentIds.size())}});
        const DateTime startedAt = m_clock->now();
        if (!order.isEmpty()) {
            // The callbacks hold this by pointer and skipped by reference, so none may be called
            // once the execute awaited below has ended. The coroutine lambdas read their captures
            // from the closure, which must therefore outlive their tasks.
            FileTransferCallbacks callbacks;
            callbacks.readMeta = [this, kinds, &skipped](QString fileId) -> QCoro::Task<std::optional<FileChunkMeta>> {
                const QString kind = kinds.value(fileId, SyncFileTransferService::kImageType);
                auto reading = m_files->readFileChunkMeta(fileId, kind);
                std::optional<FileChunkMeta> meta = co_await std::move(reading);
                if (!meta) {
                    ++skipped;
                    m_log->w(QStringLiteral("Skipping missing file"), Json{{"fileId", fileId}, {"fileType", kind}});
                }
                co_return meta;
            };
            callbacks.sendBegin = [this, clientId](FileBeginArgs args) -> QCoro::Task<void> {
                // Answers from an earlier announcement of this file no longer count.
                m_earlyAcks.remove(args.fileId);
                m_earlyResumes.remove(args.fileId);
                WsSyncMessage::FileBeginFields fields{
                    args.fileId,      args.fileType,   args.fileExtension,      args.totalBytes,
                    args.totalChunks, args.chunkBytes, args.overallTotalChunks, args.overallChunkOffset};
                auto sending = sendSharingMessage(m_server, clientId, WsSyncMessage::fileBegin(m_clock->now(), fields));
                co_await std::move(sending);
            };
            // The frame is read, encoded and written beside the event loop: a megabyte of base64 a chunk.
            callbacks.buildChunkFrame = [this](FileChunkMeta meta, qint64 chunkIndex) -> QCoro::Task<QString> {
                // Only the envelope is made here, without file data; the file service gets the key
                // of the data field together with the chunk to read.
                Json envelope =
                    WsSyncMessage::fileChunk(m_clock->now(), meta.fileId, chunkIndex, meta.totalChunks, QString())
                        .toValue();
                auto building = m_files->buildChunkFrame(chunkIndex, std::move(meta), std::move(envelope),
                                                         WsSyncMessage::kFileChunkDataKey);
                co_return co_await std::move(building);
            };
            callbacks.sendFrame = [this, clientId](QString frame) -> QCoro::Task<void> {
                auto sending = m_server->sendRawJsonToClient(clientId, std::move(frame));
                co_await std::move(sending);
            };
            callbacks.awaitResume = [this](QString fileId, std::chrono::milliseconds timeout) {
                return awaitResume(std::move(fileId), timeout);
            };
            callbacks.awaitAck = [this](QString fileId, std::chrono::milliseconds timeout) {
                return awaitAck(std::move(fileId), timeout);
            };
            // Only the admitted joiner's connection of this share counts: a joiner that resumed on a new
            // connection gets the files there, at its next "sharing_ready_for_files".
            callbacks.isConnected = [this, session, generation, clientId] {
                return session->generation == generation && session->joinerClientId == clientId &&
                       m_server->isClientConnected(clientId);
            };
            // Files have no rows or tables, so the done count fills both the chunk and the row
            // place, and the word files stands where a table name goes.
            callbacks.onProgress = [session, startedAt](qint64 total, qint64 done) {
                session->emitEvent(
                    ChunkProgressEvent{DbSyncProgress{total, done, done, QStringLiteral("files"), startedAt}});
            };
            try {
                auto running = m_loop.execute(order, QStringLiteral("file"), std::move(callbacks));
                const FileTransferResult result = co_await std::move(running);
                sent = result.filesAcked;
            } catch (const std::exception& error) {
                m_log->e(QStringLiteral("File phase failed"), Json::object(), LogError(error));
            }
        }
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("File phase failed"), Json::object(), LogError(error));
    }
    // Placed after both catch blocks so that the reader is let go on failure too.
    m_files->releaseChunkReader();
    if (sent < fileCount) {
        // The joiner's file repair fetches the rest at its next sync.
        m_log->w(QStringLiteral("File phase incomplete"),
                 Json{{"sent", sent}, {"skipped", skipped}, {"failed", fileCount - sent - skipped}});
    }
    // Sent after a failed or partial phase as well, and when there are no files. The count is of
    // files listed, not of those that arrived: 10 files with 7 acknowledged still give 10.
    auto completing = sendSharingMessage(m_server, clientId, WsSyncMessage::filesComplete(m_clock->now(), fileCount));
    co_await std::move(completing);
    m_log->i(QStringLiteral("File phase complete"), Json{{"files", fileCount}});
    m_running = false;
    m_phaseFiles.clear();
    m_earlyAcks.clear();
    m_earlyResumes.clear();
}

// Gives true for an acknowledgement, and false for a timeout, a cancel or a newer wait for the
// same file. An early acknowledgement is used up by the wait that finds it.
QCoro::Task<bool> OwnerFileStreamer::awaitAck(QString fileId, std::chrono::milliseconds timeout) {
    const std::shared_ptr<OwnerFileStreamer> self = shared_from_this();
    if (m_earlyAcks.remove(fileId)) {
        co_return true;
    }
    // Tells waits for the same file apart. When wait 7 is replaced by wait 8, the timer and the
    // clean-up of 7 find id 8 in the map and leave it alone.
    const quint64 id = ++m_nextWaiter;
    Completer<bool> completer;
    // The older wait must be ended here: once its entry is overwritten, neither its timer nor an
    // answer could find it, and it would stay suspended.
    if (const auto older = m_pendingAcks.find(fileId); older != m_pendingAcks.end()) {
        older->completer.complete(false);
    }
    m_pendingAcks.insert(fileId, Waiter<bool>{id, completer});
    Timer timer = m_scheduler->singleShot(timeout, [this, fileId, id] {
        const auto found = m_pendingAcks.find(fileId);
        if (found != m_pendingAcks.end() && found->id == id) {
            // Copied out first because erase destroys the map's own completer; the copies share
            // one result. The entry goes before the completion, so a waiter that resumes at once
            // does not meet it.
            Completer<bool> waiting = found->completer;
            m_pendingAcks.erase(found);
            waiting.complete(false);
        }
    });
    auto waiting = completer.future();
    const bool acked = co_await std::move(waiting);
    timer.cancel();
    if (const auto found = m_pendingAcks.find(fileId); found != m_pendingAcks.end() && found->id == id) {
        m_pendingAcks.erase(found);
    }
    co_return acked;
}

// Works as awaitAck does, but the answer carries the chunk index to go on from. No answer gives an
// empty result, which is not the same as index 0.
QCoro::Task<std::optional<qint64>> OwnerFileStreamer::awaitResume(QString fileId, std::chrono::milliseconds timeout) {
    const std::shared_ptr<OwnerFileStreamer> self = shared_from_this();
    if (const auto early = m_earlyResumes.find(fileId); early != m_earlyResumes.end()) {
        const qint64 index = *early;
        m_earlyResumes.erase(early);
        co_return index;
    }
    const quint64 id = ++m_nextWaiter;
    Completer<std::optional<qint64>> completer;
    if (const auto older = m_pendingResumes.find(fileId); older != m_pendingResumes.end()) {
        older->completer.complete(std::nullopt);
    }
    m_pendingResumes.insert(fileId, Waiter<std::optional<qint64>>{id, completer});
    Timer timer = m_scheduler->singleShot(timeout, [this, fileId, id] {
        const auto found = m_pendingResumes.find(fileId);
        if (found != m_pendingResumes.end() && found->id == id) {
            Completer<std::optional<qint64>> waiting = found->completer;
            m_pendingResumes.erase(found);
            waiting.complete(std::nullopt);
        }
    });
    auto waiting = completer.future();
    const std::optional<qint64> index = co_await std::move(waiting);
    timer.cancel();
    if (const auto found = m_pendingResumes.find(fileId); found != m_pendingResumes.end() && found->id == id) {
        m_pendingResumes.erase(found);
    }
    co_return index;
}

// An acknowledgement that nobody waits for yet is kept only while a phase runs and only for one of
// its files; awaitAck then picks it up. Others are dropped.
void OwnerFileStreamer::handleFileAck(const WsSyncMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    const FileAckPayload ack = FileAckPayload::read(*message.payload());
    const auto found = m_pendingAcks.find(ack.fileId);
    if (found == m_pendingAcks.end()) {
        if (m_running && m_phaseFiles.contains(ack.fileId)) {
            m_earlyAcks.insert(ack.fileId);
        }
        return;
    }
    Completer<bool> waiting = found->completer;
    m_pendingAcks.erase(found);
    waiting.complete(true);
}

void OwnerFileStreamer::handleFileResume(const WsSyncMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    const FileResumePayload resume = FileResumePayload::read(*message.payload());
    const auto found = m_pendingResumes.find(resume.fileId);
    if (found == m_pendingResumes.end()) {
        if (m_running && m_phaseFiles.contains(resume.fileId)) {
            // A second early request for the same file replaces the first: index 3 and then 5
            // leaves 5.
            m_earlyResumes.insert(resume.fileId, resume.fromChunkIndex);
        }
        return;
    }
    Completer<std::optional<qint64>> waiting = found->completer;
    m_pendingResumes.erase(found);
    waiting.complete(std::optional<qint64>(resume.fromChunkIndex));
}

// Ends the waits as unanswered but not the phase itself: m_running stays set, and streamFiles
// still goes through its own ending.
void OwnerFileStreamer::cancelWaits() {
    m_earlyAcks.clear();
    m_earlyResumes.clear();
    // The member is emptied before any waiter is completed, so one that resumes at once and waits
    // again changes the member and not the container being walked.
    const auto acks = std::exchange(m_pendingAcks, {});
    for (const auto& waiter : acks) {
        Completer<bool> waiting = waiter.completer;
        waiting.complete(false);
    }
    const auto resumes = std::exchange(m_pendingResumes, {});
    for (const auto& waiter : resumes) {
        Completer<std::optional<qint64>> waiting = waiter.completer;
        waiting.complete(std::nullopt);
    }
}

} // namespace tovrin
