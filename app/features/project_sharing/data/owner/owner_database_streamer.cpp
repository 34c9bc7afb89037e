/*
 * Reads a project's snapshot chunk by chunk and sends it to the joiner, then a completion frame
 * with the totals. streamToJoiner is one long loop steered through the shared session: it looks at
 * the pause flag, the acknowledged index and the rewind index there before each send. requestRetry
 * and runRetries send single chunks again beside that loop, through a snapshot reader of their
 * own. Both coroutines note the session's generation when they start and compare it after their
 * waits, so that they stop once the share is reset.
 */
#include "features/project_sharing/data/owner/owner_database_streamer.h"

#include "core/shared/logger/network_traffic_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/services/database_export_service.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tovrin {

namespace {

qint64 ownerStreamRowsOf(const DbSyncChunk& chunk) {
    return static_cast<qint64>(chunk.rows().size());
}

} // namespace

OwnerDatabaseStreamer::OwnerDatabaseStreamer(std::shared_ptr<OwnerSyncSession> session,
                                             std::shared_ptr<WebSocketServerService> server,
                                             std::shared_ptr<DatabaseExportService> exportService,
                                             std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock,
                                             std::shared_ptr<TaggedLogger> log)
    : m_session(std::move(session)), m_server(std::move(server)), m_export(std::move(exportService)),
      m_scheduler(std::move(scheduler)), m_clock(std::move(clock)), m_log(std::move(log)) {}

// Each round reads a chunk, skips up to a resume point, waits for the link, waits for
// acknowledgements, sits out a pause, obeys a rewind and then sends. Pause, reset and rewind are
// checked after the waits because they can change during them. The local self and session keep
// both objects alive while the coroutine is suspended.
QCoro::Task<void> OwnerDatabaseStreamer::streamToJoiner(OwnerStreamRequest request) {
    const std::shared_ptr<OwnerDatabaseStreamer> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    const quint64 generation = session->generation;
    // The same session object serves one share after another, so only a changed generation shows
    // that the share this stream began for is over.
    const auto stillOurs = [&session, generation] { return session->generation == generation; };
    const auto endQuietly = [this] { m_log->i(QStringLiteral("Database stream ended: sharing stopped")); };
    const QString streamId = QStringLiteral("db-stream-") + request.projectId;

    const bool resuming = request.resumeTable.has_value();
    const DateTime startedAt = m_clock->now();
    auto counting = m_export->getExportStats(request.projectId);
    const FailureOr<ExportStats> counted = co_await std::move(counting);
    // The totals feed only the started event and the traffic log, so a failed count leaves default
    // values and the stream goes on.
    ExportStats stats;
    if (counted.isRight()) {
        stats = counted.right();
    } else {
        m_log->w(QStringLiteral("Export stats unavailable — streaming without totals"),
                 Json{{"error", counted.left().errorMessage()}});
    }
    if (!stillOurs()) {
        endQuietly();
        co_return;
    }
    if (resuming) {
        m_log->i(
            QStringLiteral("Resuming stream from %1 chunk %2").arg(*request.resumeTable).arg(request.resumeChunkIndex));
        // The joiner's index is the first it lacks, so everything before it is applied. The mark
        // never goes down and never passes what was sent: with resume index 41 and 20
        // acknowledged, a highest sent chunk of 60 gives 40, and one of 30 gives 30.
        session->ackedThroughChunk =
            std::max(session->ackedThroughChunk, std::min(request.resumeChunkIndex - 1, session->highestSentChunk));
    } else {
        session->rowCount = 0;
        session->countedChunks.clear();
        session->highestSentChunk = -1;
        session->ackedThroughChunk = -1;
    }
    session->emitEvent(SyncStartedEvent{stats.totalChunks, stats.totalRows});
    NetworkTrafficLogger::logTransmissionStart(streamId, request.joinerClientId, stats.totalRows);

    // Asked anew at each use, so a joiner that came back under another client id is followed; the
    // id from the request serves while the session names none.
    const auto target = [&session, &request] { return session->joinerClientId.value_or(request.joinerClientId); };
    bool skipping = resuming;
    qint64 resumeIndex = request.resumeChunkIndex;
    QString resumeTable = request.resumeTable.value_or(QString());
    qint64 sent = 0;
    // Sent and not acknowledged: (index, bytes of row text), in the order sent.
    std::deque<std::pair<qint64, qint64>> inFlight;
    qint64 inFlightBytes = 0;
    bool windowed = true;
    // One acknowledgement covers all lower indexes, so entries leave from the front: with 5, 6, 7
    // and 8 in flight and 7 acknowledged, only 8 stays. This needs rising indexes, which is why a
    // rewind empties the queue before lower ones go out again.
    const auto dropAcknowledged = [&] {
        while (!inFlight.empty() && inFlight.front().first <= session->ackedThroughChunk) {
            inFlightBytes -= inFlight.front().second;
            inFlight.pop_front();
        }
    };
    std::unique_ptr<ProjectSnapshotReader> reader = m_export->exportProject(request.projectId);
    while (true) {
        std::optional<DbSyncChunk> chunk = reader->next();
        if (chunk && skipping) {
            // An empty table name means there is nothing to skip, whatever the index. Otherwise
            // the index alone decides and the table is just logged: with resume index 41, chunks
            // up to 40 are read and dropped, and 41 falls through to be sent.
            if (resumeTable.isEmpty()) {
                m_log->i(QStringLiteral("Resume with no prior chunks — streaming from beginning"));
                skipping = false;
            } else if (chunk->chunkIndex() < resumeIndex) {
                m_log->d(QStringLiteral("Skipping already streamed chunk during resume"),
                         Json{{"table", chunk->table()}, {"chunkIndex", chunk->chunkIndex()}});
                continue;
            } else {
                m_log->i(QStringLiteral("Resume point reached, continuing database stream"),
                         Json{{"table", resumeTable}, {"chunkIndex", resumeIndex}});
                skipping = false;
            }
        }
        // A joiner on a slow link reads less than the export makes: the next chunk waits until most of
        // what was sent has left, and a pause or a rewind meanwhile is seen below.
        while (chunk && !session->paused && stillOurs() && m_server->unsentBytes(target()) > kMaxUnsentBytes) {
            auto draining = m_scheduler->delay(kDrainPoll);
            co_await std::move(draining);
        }
        // A joiner whose import is behind gets the next chunk once it has applied enough of what it
        // was sent; without the window it would leave chunks out and ask for them again.
        const qint64 chunkBytes = chunk ? chunk->rowsTextBytes() : 0;
        // With 15 MiB in flight a 2 MiB chunk waits, as 17 is over the limit of 16. A 20 MiB chunk
        // still goes once nothing is in flight, because an empty window never waits; without that
        // rule it would be held until the time ran out. A pause, a reset or a rewind also ends the
        // wait.
        if (chunk && windowed) {
            dropAcknowledged();
            qint64 ackedBefore = session->ackedThroughChunk;
            std::chrono::milliseconds unanswered{0};
            while (!inFlight.empty() && !session->paused && stillOurs() && !session->rewindToIndex &&
                   (static_cast<qint64>(inFlight.size()) >= kMaxChunksInFlight ||
                    inFlightBytes + chunkBytes > kMaxBytesInFlight)) {
                // The time runs from the last progress, in steps of 20 ms: 500 polls without a
                // change of ackedThroughChunk make 10 s. For a joiner known to acknowledge, one
                // chunk goes and the window stays on; for another, the window is off for the rest
                // of this stream.
                if (unanswered >= kAckWait) {
                    if (session->joinerAcknowledgesChunks) {
                        m_log->w(QStringLiteral("No chunk acknowledged for a while — sending the next one anyway"),
                                 Json{{"ackedThrough", session->ackedThroughChunk},
                                      {"inFlight", static_cast<qint64>(inFlight.size())}});
                    } else {
                        m_log->w(QStringLiteral("Joiner acknowledges no chunks — streaming without waiting"));
                        windowed = false;
                    }
                    break;
                }
                auto waiting = m_scheduler->delay(kDrainPoll);
                co_await std::move(waiting);
                unanswered += kDrainPoll;
                if (session->ackedThroughChunk != ackedBefore) {
                    ackedBefore = session->ackedThroughChunk;
                    unanswered = std::chrono::milliseconds(0);
                }
                dropAcknowledged();
            }
        }
        if (session->paused && stillOurs()) {
            m_log->i(QStringLiteral("Streaming paused — waiting for resume"));
            // ownerIsStreaming is watched too, or a stream paused when the owner stops would poll
            // on. In that case it ends without a completion frame. After a resume without a
            // rewind, the chunk held here is sent next.
            while (session->paused && session->ownerIsStreaming && stillOurs()) {
                auto waiting = m_scheduler->delay(kPausePoll);
                co_await std::move(waiting);
            }
            if (stillOurs() && !session->ownerIsStreaming) {
                Json held = Json::object();
                if (chunk) {
                    held = Json{{"table", chunk->table()}, {"chunkIndex", chunk->chunkIndex()}};
                }
                m_log->w(QStringLiteral("Stopping database stream because owner disconnected"), held);
                co_return;
            }
            if (stillOurs()) {
                m_log->i(QStringLiteral("Streaming resumed"));
            }
        }
        if (!stillOurs()) {
            endQuietly();
            co_return;
        }
        if (session->rewindToIndex) {
            // The joiner said where it really stopped: what was sent after that may have gone to a dead
            // connection, so go on from its index, reading the snapshot again when that lies behind.
            const qint64 wanted = *session->rewindToIndex;
            session->rewindToIndex.reset();
            m_log->i(QStringLiteral("Rewinding database stream to the joiner's resume point"),
                     Json{{"table", session->rewindTable}, {"chunkIndex", wanted}});
            // The reader only moves forward, so it is opened anew when it has reached or passed
            // the wanted index or has run out. Holding 50 and wanting 41 starts again; holding 50
            // and wanting 60 reads on and skips 51 to 59.
            if (!chunk || wanted <= chunk->chunkIndex()) {
                reader = m_export->exportProject(request.projectId);
            }
            skipping = true;
            resumeIndex = wanted;
            // What was in flight went to the old connection; all below the index is applied.
            inFlight.clear();
            inFlightBytes = 0;
            session->ackedThroughChunk =
                std::max(session->ackedThroughChunk, std::min(wanted - 1, session->highestSentChunk));
            // The dash replaces a missing table name, since an empty one would end the skipping at
            // once and send from the first chunk read.
            resumeTable = session->rewindTable.isEmpty() ? QStringLiteral("-") : session->rewindTable;
            // The held chunk lies below the index, or the reader starts again: either way it is not sent.
            continue;
        }
        if (!chunk) {
            break;
        }
        // Counted as sent before it goes: its acknowledgement may come while the send is awaited.
        session->highestSentChunk = std::max(session->highestSentChunk, chunk->chunkIndex());
        // After a rewind below the acknowledged mark, chunks up to that mark go out again without
        // taking room in the window: with the mark at 45 and a rewind to 41, counting starts at
        // 46.
        if (chunk->chunkIndex() > session->ackedThroughChunk) {
            inFlight.emplace_back(chunk->chunkIndex(), chunkBytes);
            inFlightBytes += chunkBytes;
        }
        auto sending = sendSharingMessage(m_server, target(), WsSyncMessage::dbSyncChunk(m_clock->now(), *chunk));
        co_await std::move(sending);
        if (!stillOurs()) {
            endQuietly();
            co_return;
        }
        const qint64 rows = ownerStreamRowsOf(*chunk);
        session->countChunk(chunk->chunkIndex(), rows);
        m_log->d(QStringLiteral("Chunk sent"),
                 Json{{"table", chunk->table()}, {"chunkIndex", chunk->chunkIndex()}, {"rowCount", rows}});
        ++sent;
        session->emitEvent(ChunkProgressEvent{
            DbSyncProgress{chunk->totalChunks(), sent, session->rowCount, chunk->table(), startedAt}});
        // Frames, disconnects and timers get their turn between chunks.
        auto turn = m_scheduler->delay(std::chrono::milliseconds(0));
        co_await std::move(turn);
    }

    const DateTime::Duration duration = m_clock->now().difference(startedAt);
    const qint64 durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    auto completing = sendSharingMessage(
        m_server, target(), WsSyncMessage::dbSyncComplete(m_clock->now(), sent, session->rowCount, durationMs));
    co_await std::move(completing);
    m_log->i(QStringLiteral("Export complete"),
             Json{{"totalChunks", sent},
                  {"rowCount", session->rowCount},
                  {"duration", std::chrono::duration_cast<std::chrono::seconds>(duration).count()}});
    NetworkTrafficLogger::logTransmissionComplete(streamId, durationMs, session->rowCount);
}

// Counts accepted requests per chunk index, so the fourth for one index is refused. A repeat that
// comes while the index is still queued uses up a count but leaves a single entry, under the table
// named last.
bool OwnerDatabaseStreamer::requestRetry(const QString& projectId, const QString& table, qint64 chunkIndex) {
    int& answered = m_session->chunkRetries[chunkIndex];
    if (answered >= kMaxRetriesPerChunk) {
        m_log->w(QStringLiteral("Ignoring chunk_retry — chunk already sent again %1 times").arg(kMaxRetriesPerChunk),
                 Json{{"table", table}, {"chunkIndex", chunkIndex}});
        return false;
    }
    ++answered;
    m_retryQueue.insert(chunkIndex, table);
    if (!m_retryRunning) {
        // Set before the start, because a QCoro task runs at once up to its first wait: runRetries
        // may finish inside this call, and its clearing of the flag must come last.
        m_retryRunning = true;
        detach(runRetries(projectId), QStringLiteral("chunk re-send"));
    }
    return true;
}

// Works in batches: takes the whole queue, walks the snapshot forward in index order, then looks
// for requests that came in while it was sending. Only one may run at a time, since m_retryReader
// and its position are shared; m_retryRunning sees to that.
QCoro::Task<void> OwnerDatabaseStreamer::runRetries(QString projectId) {
    const std::shared_ptr<OwnerDatabaseStreamer> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    const quint64 generation = session->generation;
    try {
        while (!m_retryQueue.isEmpty() && session->generation == generation) {
            QMap<qint64, QString> wanted = m_retryQueue;
            m_retryQueue.clear();
            // The kept reader serves only when every wanted index lies ahead of it. Having read up
            // to 40, it goes on for a batch of 41 and 45, but a batch with 40 or 38 starts over.
            if (!m_retryReader || m_retryReaderGeneration != generation || wanted.firstKey() <= m_retryReaderAt) {
                m_retryReader = m_export->exportProject(projectId);
                m_retryReaderAt = -1;
                m_retryReaderGeneration = generation;
            }
            while (!wanted.isEmpty() && session->generation == generation) {
                const std::optional<DbSyncChunk> chunk = m_retryReader->next();
                if (!chunk) {
                    m_retryReader.reset();
                    break;
                }
                m_retryReaderAt = chunk->chunkIndex();
                const auto found = wanted.find(chunk->chunkIndex());
                if (found == wanted.end()) {
                    continue;
                }
                const QString table = found.value();
                // Taken out before the table check, so that a mismatch is not reported a second
                // time below as missing from the snapshot.
                wanted.erase(found);
                if (table != chunk->table()) {
                    m_log->w(QStringLiteral("Ignoring chunk_retry — the chunk belongs to another table"),
                             Json{{"table", table}, {"chunkIndex", chunk->chunkIndex()}});
                    continue;
                }
                if (!session->joinerClientId) {
                    break;
                }
                auto sending = sendSharingMessage(m_server, *session->joinerClientId,
                                                  WsSyncMessage::dbSyncChunk(m_clock->now(), *chunk));
                co_await std::move(sending);
                m_log->i(QStringLiteral("Chunk sent again"),
                         Json{{"table", chunk->table()}, {"chunkIndex", chunk->chunkIndex()}});
            }
            for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
                m_log->w(QStringLiteral("Ignoring chunk_retry — no such chunk in the snapshot"),
                         Json{{"table", it.value()}, {"chunkIndex", it.key()}});
            }
        }
    } catch (const std::exception& error) {
        // The task is detached, so no caller would see the error. It ends here, and the flag is
        // still cleared below so that a later request can start the re-sender again.
        m_log->e(QStringLiteral("Failed to send chunk again"), Json::object(), LogError(error));
    }
    if (session->generation != generation) {
        m_retryQueue.clear();
    }
    // Otherwise the reader stays open where it stopped, ready for the next request. Once the file
    // phase has begun it must go here, because releaseRetryReader does nothing while this
    // coroutine runs.
    if (session->generation != generation || session->filePhaseStarted) {
        m_retryReader.reset();
    }
    m_retryRunning = false;
}

// Leaves a running re-sender's reader alone: runRetries calls next on it again after an awaited
// send and would find a null pointer.
void OwnerDatabaseStreamer::releaseRetryReader() {
    if (!m_retryRunning) {
        m_retryReader.reset();
        m_retryReaderAt = -1;
    }
}

} // namespace tovrin
