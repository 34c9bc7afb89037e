/*
 * Receives the owner's project in two phases. Database chunks may arrive out of order: they are
 * held by index, and a single pump imports them in sequence, confirming what is stored and asking
 * again for what failed. Once the owner has announced the end, finishDatabasePhase asks for gaps
 * or finalises the import and requests the files, whose steps go through m_fileChain. A receive
 * timer watches the stream, and the session's generation number lets work that was suspended
 * during a cancel see that it is stale and stop.
 */
#include "features/project_sharing/data/joiner/joiner_chunk_processor.h"

#include "core/shared/logger/network_traffic_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/services/database_import_service.h"

namespace tovrin {

namespace {

// Names the receiving side in the network traffic log; built once, on first use.
const QString& joinerReceiveConnection() {
    static const QString id = QStringLiteral("joiner-receive");
    return id;
}

QString joinerChunkErrorText(std::exception_ptr error) {
    return describeException(std::move(error));
}

} // namespace

// The receiver is given wallClock before m_wallClock moves from it, so m_receiver has to be
// declared ahead of m_wallClock.
JoinerChunkProcessor::JoinerChunkProcessor(std::shared_ptr<JoinerSyncSession> session,
                                           std::shared_ptr<DatabaseImportService> import,
                                           std::shared_ptr<SyncFileTransferService> files,
                                           std::shared_ptr<Scheduler> scheduler,
                                           std::shared_ptr<const WallClock> wallClock,
                                           std::shared_ptr<TaggedLogger> log)
    : m_session(std::move(session)), m_import(std::move(import)),
      m_receiver(std::make_unique<ChunkedFileReceiver>(std::move(files), wallClock)), m_scheduler(std::move(scheduler)),
      m_wallClock(std::move(wallClock)), m_log(std::move(log)) {
    // No pump has started, so there is nothing to wait for; pump() puts an open completer in place
    // of this one.
    m_idle.complete();
}

// ---------------------------------------------------------------- receive timer

void JoinerChunkProcessor::startChunkTimer() {
    cancelChunkTimer();
    // Until a chunk has been imported, the limit for the first one applies. updateProgress raises
    // receivedChunks after the import, so a chunk that has merely arrived does not switch the
    // limit yet.
    const auto limit = m_session->receivedChunks == 0 ? kInitialReceiveTimeout : kReceiveTimeout;
    // A weak reference, so that a pending timer does not keep the processor alive.
    const std::weak_ptr<JoinerChunkProcessor> weak = weak_from_this();
    m_chunkTimer = m_scheduler->singleShot(limit, [weak] {
        if (const auto self = weak.lock()) {
            self->onReceiveTimeout();
        }
    });
}

void JoinerChunkProcessor::cancelChunkTimer() {
    m_chunkTimer.cancel();
}

// Tells three kinds of silence apart: after the announced end with chunks still missing, in the
// middle of the stream, and before anything was imported. In each case the event is raised and the
// join is then torn down.
void JoinerChunkProcessor::onReceiveTimeout() {
    // A join that has ended, by failure or by success, has nothing left to report.
    if (m_session->ended) {
        return;
    }
    if (m_completion) {
        // The owner said the snapshot was all sent, and what was asked again never came.
        const qint64 gap = firstGap();
        m_log->w(QStringLiteral("Snapshot incomplete — chunks still missing"),
                 Json{{"firstMissing", gap}, {"totalChunks", m_snapshotTotal}, {"applied", m_nextIndex}});
        NetworkTrafficLogger::logTransmissionError(joinerReceiveConnection(), QStringLiteral("Snapshot incomplete"),
                                                   QStringLiteral("snapshot_incomplete"), m_nextIndex);
        // The total shown is at least gap + 1: with nothing applied and no total announced, the
        // text reads "from 0 of 1" and not "of 0".
        m_session->raise(SyncErrorEvent{
            QStringLiteral("Snapshot incomplete"),
            QStringLiteral("Chunks from %1 of %2 never arrived").arg(gap).arg(std::max(m_snapshotTotal, gap + 1))});
    } else if (m_session->receivedChunks > 0) {
        m_log->w(QStringLiteral("Chunk receive timeout — no data received from owner"));
        NetworkTrafficLogger::logTransmissionError(joinerReceiveConnection(), QStringLiteral("Chunk receive timeout"),
                                                   QStringLiteral("chunk_timeout"), m_session->receivedChunks);
        m_session->raise(
            SyncErrorEvent{QStringLiteral("No data received from the owner"), QStringLiteral("Chunk receive timeout")});
    } else {
        m_log->w(QStringLiteral("Initial chunk timeout at 0% — owner unreachable"));
        NetworkTrafficLogger::logTransmissionError(joinerReceiveConnection(),
                                                   QStringLiteral("Initial chunk timeout — owner unreachable"),
                                                   QStringLiteral("initial_timeout"));
        // Set before the event is raised, so a listener can already read it. Silence from the very
        // start counts as an owner who is gone, not as a sync error.
        m_session->ownerShutdown = true;
        m_session->raise(OwnerDisconnectedEvent{QStringLiteral("No data received from owner")});
    }
    // Detached, because a timer callback cannot wait for the import to be aborted and the channel
    // to close.
    detach(endJoinAfterFailure(), QStringLiteral("joiner receive timeout"));
}

QCoro::Task<void> JoinerChunkProcessor::endJoinAfterFailure() {
    // Keeps the processor alive across the waits below, as the detached caller holds no reference
    // for it.
    const auto self = shared_from_this();
    // Set before the first wait, so that a timeout or finishDatabasePhase running in the meantime
    // returns early.
    m_session->ended = true;
    m_completion.reset();
    cancelChunkTimer();
    auto aborting = abortImport();
    co_await std::move(aborting);
    // The local copy keeps the channel alive until close() has finished, even if the session lets
    // go of its own.
    if (const std::shared_ptr<JoinerChannel> channel = m_session->channel) {
        auto closing = channel->close(m_scheduler, kCloseLimit, m_log);
        co_await std::move(closing);
    }
}

// A returned failure and a thrown exception are both only logged, so the caller's teardown goes on
// and the channel still gets closed.
QCoro::Task<void> JoinerChunkProcessor::abortImport() {
    try {
        auto aborting = m_import->abortImport();
        const FailureOr<Unit> aborted = co_await std::move(aborting);
        if (aborted.isLeft()) {
            m_log->e(QStringLiteral("Failed to abort import"), Json{}, LogError(aborted.left().errorMessage()));
        }
    } catch (...) {
        m_log->e(QStringLiteral("Failed to abort import"), Json{}, LogError(std::current_exception()));
    }
}

// ---------------------------------------------------------------- confirm and cancel

QCoro::Task<FailureOr<Unit>> JoinerChunkProcessor::confirmReadyToReceive() {
    // Fails without sending when there is no channel; a channel that is there but closed shows up
    // below as a send that returns false.
    if (!m_session->channel) {
        co_return Left(Failure(QStringLiteral("No active connection to owner")));
    }
    m_log->i(QStringLiteral("Sending ready_to_receive to owner"));
    if (!m_session->send(WsSyncMessage::readyToReceive(m_wallClock->now()))) {
        const QString error = QStringLiteral("the connection to the owner is closed");
        m_log->e(QStringLiteral("Failed to send ready_to_receive"), Json{}, LogError(error, currentStackTrace()));
        co_return Left(Failure(QStringLiteral("Failed to signal readiness: %1").arg(error)));
    }
    // Started only after the message went out, so the limit for the first chunk does not run while
    // the owner has not been told to begin.
    startChunkTimer();
    co_return Right(Unit{});
}

// Invalidates the running work first, then aborts the import, closes the channel and the event
// stream, and clears the session last. Everything that suspends lies between, so the session may
// have moved on by the time it would be cleared.
QCoro::Task<FailureOr<Unit>> JoinerChunkProcessor::cancelJoin() {
    const auto self = shared_from_this();
    try {
        m_log->i(QStringLiteral("Cancelling join"));
        cancelChunkTimer();
        // Both are taken now, because a new join may put its own into the session during the waits
        // below.
        const std::shared_ptr<JoinerChannel> channel = m_session->channel;
        const std::shared_ptr<StreamController<InitialSyncEvent>> events = m_session->events;
        // Work of the cancelled join stops at its next step.
        ++m_session->generation;
        const quint64 cancelled = m_session->generation;
        if (m_session->waits) {
            m_session->waits->stop();
        }
        auto aborting = abortImport();
        co_await std::move(aborting);
        if (channel) {
            // Listening ends before the close, so that a connection closed on purpose is not
            // reported back as a drop.
            channel->stopListening();
            auto closing = channel->close(m_scheduler, kCloseLimit, m_log);
            co_await std::move(closing);
        }
        if (events) {
            events->close();
        }
        // The session is cleared only while it still belongs to the cancelled join. If this cancel
        // raised the generation from 4 to 5 and it reads 6 after the waits, something newer owns
        // the state and it is left untouched.
        if (m_session->events == events && m_session->generation == cancelled) {
            m_session->channel.reset();
            m_session->events.reset();
            m_session->progress.reset();
            m_session->startedAt.reset();
            m_session->accepted = false;
            m_session->complete = false;
            resetForJoin();
        } else {
            m_log->d(QStringLiteral("Cancel finished after the next join started — left it alone"));
        }
        co_return Right(Unit{});
    } catch (...) {
        const QString error = joinerChunkErrorText(std::current_exception());
        m_log->e(QStringLiteral("Failed to cancel join"), Json{}, LogError(error, currentStackTrace()));
        co_return Left(Failure(QStringLiteral("Failed to cancel: %1").arg(error)));
    }
}

// Brings the processor back to the state before the first chunk. It clears only its own members;
// the session's fields are for the caller to reset.
void JoinerChunkProcessor::resetForJoin() {
    cancelChunkTimer();
    m_held.clear();
    m_heldBytes = 0;
    m_nextIndex = 0;
    m_importing.reset();
    m_lastAppliedTable.clear();
    m_tableOfMissing.clear();
    m_deferred.clear();
    m_requested.clear();
    m_snapshotTotal = 0;
    m_dbCompleteSeen = false;
    m_completion.reset();
    m_filesCompleteSeen = false;
    m_overallTotalChunks = 0;
    m_overallChunkOffset = 0;
    m_ownerTotalRows = 0;
    m_ownerDurationMs = 0;
    // A pump of the last join may still be awaiting its import: it sees the new generation and stops.
    m_pumping = false;
    // Replaced, not completed: a pump that is still suspended holds a copy of the old completer
    // and completes that one itself.
    m_idle = Completer<void>();
    m_idle.complete();
    // A new queue, so that file steps of the next join do not line up behind those of the last.
    m_fileChain = std::make_unique<SerialQueue>();
}

// ---------------------------------------------------------------- database phase

void JoinerChunkProcessor::handleDbChunk(const WsSyncMessage& message) {
    // Restarted before any check, since even a duplicate or damaged chunk shows that the owner is
    // still sending. The rest of the method decides what becomes of the chunk: ignored, confirmed
    // again, asked for again, left for later, or held until the pump reaches its index.
    startChunkTimer();
    if (message.payload() == nullptr) {
        return;
    }
    const DbSyncChunk chunk = DbSyncChunk::fromPayload(message.sharedPayload());
    const qint64 index = chunk.chunkIndex();
    m_log->d(QStringLiteral("Received DB chunk (transfer state check)"), [&] {
        return Json{{"table", chunk.table()},
                    {"chunkIndex", index},
                    {"isPaused", m_session->isPaused},
                    {"lastReceivedTable", m_session->lastReceivedTable ? Json(*m_session->lastReceivedTable) : Json()},
                    {"lastReceivedChunkIndex", m_session->lastReceivedChunkIndex}};
    });
    // Recorded on arrival, so these name the last chunk seen and not the last one imported;
    // resumePoint relies on m_nextIndex instead.
    m_session->lastReceivedTable = chunk.table();
    m_session->lastReceivedChunkIndex = index;
    m_log->d(QStringLiteral("Importing chunk"), [&] {
        return Json{{"table", chunk.table()}, {"chunkIndex", index}, {"rowCount", chunk.rows().size()}};
    });
    if (m_session->complete) {
        m_log->d(QStringLiteral("Ignoring chunk after the snapshot was finalised"),
                 Json{{"table", chunk.table()}, {"chunkIndex", index}});
        return;
    }
    // The largest total seen counts; a chunk that announces fewer does not shrink the snapshot.
    m_snapshotTotal = std::max(m_snapshotTotal, chunk.totalChunks());

    if (index < m_nextIndex || m_importing == index) {
        // A re-sent chunk (after a resume or a retry): already in.
        m_log->d(QStringLiteral("Chunk already applied — ignoring"),
                 Json{{"table", chunk.table()}, {"chunkIndex", index}});
        // A chunk below m_nextIndex is stored, so the owner gets its confirmation once more. The
        // one being imported gets no answer yet: runPump sends either the confirmation or a retry
        // when the import returns.
        if (index < m_nextIndex) {
            m_session->send(WsSyncMessage::chunkReceived(m_wallClock->now(), index, chunk.table()));
        }
        return;
    }

    const std::optional<QString>& checksum = chunk.checksum();
    // A missing checksum lets the chunk through; only one that is present and differs leads to a
    // retry.
    if (!checksum || checksum->isEmpty()) {
        m_log->w(QStringLiteral("Chunk received without checksum (old owner), accepting"),
                 Json{{"table", chunk.table()}, {"chunkIndex", index}});
    } else {
        const QString actual = DbSyncChunk::checksumOf(chunk.rows());
        if (actual != *checksum) {
            m_log->w(
                QStringLiteral("Checksum validation failed"),
                Json{{"table", chunk.table()}, {"chunkIndex", index}, {"expected", *checksum}, {"actual", actual}});
            if (index >= m_nextIndex) {
                // The rows are thrown away but the table is remembered, so that a later request
                // for this index can still name it.
                m_tableOfMissing.insert(index, chunk.table());
            }
            m_session->send(WsSyncMessage::chunkRetry(m_wallClock->now(), index, QStringLiteral("Checksum mismatch"),
                                                      chunk.table()));
            return;
        }
    }
    // The same index is already waiting; the copy that came first stays.
    if (m_held.contains(index)) {
        return;
    }
    // A chunk asked for again has its place kept; any other needs a free one. The owner's total is a
    // claim, so what waits here is bounded whatever it announced.
    const bool requested = m_requested.erase(index) > 0;
    // The chunk is here, so it need not be requested again. If it finds no room below, deferChunk
    // puts it back.
    m_deferred.erase(index);
    if (!requested) {
        // Chunks wait ahead of a missing one only so long: then the missing one is asked for again.
        const qint64 gap = firstGap();
        // With 0 to 4 applied and 5 missing, a chunk above 5 is dropped once kMaxWaitingChunks
        // others wait beyond 5. Chunk 5 itself passes, because its index is not greater than the
        // gap.
        if (index > gap && waitingBehindGap(gap) >= kMaxWaitingChunks) {
            deferChunk(index, chunk.table());
            m_log->w(QStringLiteral("Too many chunks ahead of a missing one — asking for it again"),
                     Json{{"missing", gap}, {"dropped", index}, {"waiting", kMaxWaitingChunks}});
            m_session->send(WsSyncMessage::chunkRetry(m_wallClock->now(), gap, QStringLiteral("Missing chunk"),
                                                      m_tableOfMissing.value(gap)));
            return;
        }
    }
    if (!requested && heldIsFull()) {
        // When full, a chunk above all the held ones is left for later. With 6, 7 and 9 held, 10
        // is deferred, whereas 8 takes the place of 9.
        if (m_held.empty() || index > m_held.rbegin()->first) {
            deferChunk(index, chunk.table());
            return;
        }
        // Lower indexes first: they are what the import needs next.
        const auto highest = std::prev(m_held.end());
        deferChunk(highest->first, highest->second.chunk.table());
        // m_heldBytes has to follow each insertion and removal, or heldIsFull would judge by a
        // wrong sum.
        m_heldBytes -= highest->second.bytes;
        m_held.erase(highest);
    }
    const qint64 bytes = chunk.rowsTextBytes();
    m_heldBytes += bytes;
    m_held.emplace(index, HeldChunk{chunk, bytes});
    // Starts an import only if the next index is now held; otherwise the chunk waits for the ones
    // before it.
    pump();
}

// Chunks asked for again but not yet here count as taken places, which keeps room for them. The
// byte limit is tested before a chunk is added, so the one admitted just below it may carry the
// sum past it.
bool JoinerChunkProcessor::heldIsFull() const {
    return m_held.size() + m_requested.size() >= static_cast<std::size_t>(kMaxHeldChunks) ||
           m_heldBytes >= kMaxHeldBytes;
}

// Keeps the index and table of a chunk that is let go, not its rows, so that askForDeferred can
// request it once there is room.
void JoinerChunkProcessor::deferChunk(qint64 index, const QString& table) {
    // An empty list means a new stretch of congestion, so the warning comes once per stretch and
    // not for each chunk.
    if (m_deferred.empty()) {
        m_log->w(QStringLiteral("Import slower than the network — leaving chunks to be asked for again"),
                 Json{{"firstLeft", index}, {"held", static_cast<qint64>(m_held.size())}, {"limit", kMaxHeldChunks}});
    }
    // At the limit a new index is not recorded. It is then neither held nor deferred, which is how
    // askForMissing can still find it after the owner's announced end.
    if (m_deferred.size() >= static_cast<std::size_t>(kMaxDeferredChunks) && !m_deferred.contains(index)) {
        return;
    }
    m_deferred.insert_or_assign(index, table);
    if (m_deferred.size() == static_cast<std::size_t>(kMaxDeferredChunks)) {
        m_log->w(QStringLiteral("Too many chunks left out — later ones are only found missing at the end"),
                 Json{{"chunkIndex", index}, {"limit", kMaxDeferredChunks}});
    }
}

// Requests left-out chunks while places are free. With a limit of 10, 6 chunks held and 1
// requested, up to 3 more are asked for.
void JoinerChunkProcessor::askForDeferred() {
    const std::size_t taken = m_held.size() + m_requested.size();
    std::size_t room = taken < static_cast<std::size_t>(kMaxHeldChunks) ? kMaxHeldChunks - taken : 0;
    while (room > 0 && m_heldBytes < kMaxHeldBytes && !m_deferred.empty()) {
        auto lowest = m_deferred.begin();
        const qint64 index = lowest->first;
        const QString table = lowest->second;
        m_deferred.erase(lowest);
        // Imported already or being imported: skipped without using up a place.
        if (index < m_nextIndex || m_importing == index) {
            continue;
        }
        // Moving the index from deferred to requested reserves its place until the chunk arrives.
        m_requested.insert_or_assign(index, table);
        m_session->send(WsSyncMessage::chunkRetry(m_wallClock->now(), index, QStringLiteral("Missing chunk"), table));
        --room;
    }
}

// The lowest index that is neither applied, being imported nor held. With m_nextIndex 5 being
// imported and 6, 7 and 9 held, the search starts at 6, passes 7 and returns 8.
qint64 JoinerChunkProcessor::firstGap() const {
    qint64 at = m_importing ? m_nextIndex + 1 : m_nextIndex;
    for (auto it = m_held.lower_bound(at); it != m_held.end() && it->first == at; ++it) {
        ++at;
    }
    return at;
}

// Counts the held chunks above the gap: for gap 8 with 6, 7 and 9 held the answer is 1.
qint64 JoinerChunkProcessor::waitingBehindGap(qint64 gap) const {
    return static_cast<qint64>(std::distance(m_held.upper_bound(gap), m_held.end()));
}

// Keeps a single import running at a time, and starts one only when the next index is held.
void JoinerChunkProcessor::pump() {
    if (m_pumping || !m_held.contains(m_nextIndex)) {
        return;
    }
    m_pumping = true;
    // The flag and the open completer have to be in place before runPump starts, because it copies
    // m_idle at its beginning and may run up to its first wait straight away.
    m_idle = Completer<void>();
    detach(runPump(m_session->generation), QStringLiteral("joiner chunk import"));
}

// Imports held chunks one after another from m_nextIndex until the next is missing, an import
// fails or the join is no longer current. A later chunk then starts a new pump through
// handleDbChunk.
QCoro::Task<void> JoinerChunkProcessor::runPump(quint64 generation) {
    const auto self = shared_from_this();
    // A copy, because resetForJoin may replace m_idle during an import and those waiting on this
    // one must still be released.
    Completer<void> idle = m_idle;
    while (isCurrent(generation)) {
        const auto next = m_held.find(m_nextIndex);
        if (next == m_held.end()) {
            break;
        }
        // Copied out and removed before the import is awaited, since handleDbChunk may change
        // m_held in the meantime.
        const DbSyncChunk chunk = next->second.chunk;
        m_heldBytes -= next->second.bytes;
        m_held.erase(next);
        // Marks the chunk while it is in neither m_held nor the applied range, so that a duplicate
        // is recognised and firstGap does not take it for missing.
        m_importing = chunk.chunkIndex();
        std::optional<QString> failure;
        try {
            auto importing = m_import->importChunk(chunk);
            const FailureOr<qint64> imported = co_await std::move(importing);
            if (imported.isLeft()) {
                failure = imported.left().errorMessage();
            }
        } catch (...) {
            failure = joinerChunkErrorText(std::current_exception());
        }
        // A cancel during the import makes its result meaningless: nothing is confirmed and no
        // state of the next join is touched.
        if (!isCurrent(generation)) {
            break;
        }
        m_importing.reset();
        if (failure) {
            m_log->e(QStringLiteral("Failed to import chunk"),
                     Json{{"table", chunk.table()}, {"chunkIndex", chunk.chunkIndex()}}, LogError(*failure));
            m_tableOfMissing.insert(chunk.chunkIndex(), chunk.table());
            m_session->send(WsSyncMessage::chunkRetry(m_wallClock->now(), chunk.chunkIndex(), *failure, chunk.table()));
            // What follows waits for this one: a row always meets its parents.
            break;
        }
        // Advanced only after a successful import, so every index below m_nextIndex is stored; the
        // duplicate check and resumePoint build on that.
        m_nextIndex = chunk.chunkIndex() + 1;
        m_lastAppliedTable = chunk.table();
        m_tableOfMissing.remove(chunk.chunkIndex());
        m_session->send(WsSyncMessage::chunkReceived(m_wallClock->now(), chunk.chunkIndex(), chunk.table()));
        updateProgress(chunk);
        // Importing has freed a place, which a chunk left out earlier can now take.
        askForDeferred();
    }
    // A stale pump leaves both members alone, as they may already describe the pump of the next
    // join.
    if (isCurrent(generation)) {
        m_importing.reset();
        m_pumping = false;
    }
    // Completed after m_pumping is cleared: finishDatabasePhase waits for this and gives up if it
    // still finds a pump running.
    if (!idle.isCompleted()) {
        idle.complete();
    }
    // The owner announces the end once, so when chunks asked for again arrive after it, the pump
    // has to retry the finish itself.
    if (isCurrent(generation) && m_completion) {
        auto finishing = finishDatabasePhase(generation);
        co_await std::move(finishing);
    }
}

void JoinerChunkProcessor::updateProgress(const DbSyncChunk& chunk) {
    JoinerSyncSession& session = *m_session;
    // Adds the chunk to the rows of the last progress: 200 before and 50 in this chunk give 250.
    session.totalImportedRows =
        (session.progress ? session.progress->rows : 0) + static_cast<qint64>(chunk.rows().size());
    session.expectedTotalChunks = std::max(session.expectedTotalChunks, chunk.totalChunks());
    // Indexes start at 0, so chunk 4 makes 5 received; the maximum keeps the count from falling.
    session.receivedChunks = std::max(session.receivedChunks, chunk.chunkIndex() + 1);
    m_log->d(QStringLiteral("Progress tick"), [&] {
        return Json{{"table", chunk.table()},
                    {"receivedChunks", session.receivedChunks},
                    {"totalChunks", session.expectedTotalChunks},
                    {"rowCount", session.totalImportedRows}};
    });
    const DbSyncProgress progress{session.expectedTotalChunks, session.receivedChunks, session.totalImportedRows,
                                  chunk.table(), session.startedAt.value_or(m_wallClock->now())};
    session.progress = progress;
    session.raise(ChunkProgressEvent{progress});
}

// Returns at once when no pump runs; otherwise it waits for the current one, which may stop at a
// failed import with chunks still held.
QCoro::Task<void> JoinerChunkProcessor::whenImportsIdle() {
    if (!m_pumping) {
        co_return;
    }
    // The waiter keeps its own copy, as the member may be replaced while it is suspended.
    Completer<void> idle = m_idle;
    auto waiting = idle.future();
    co_await std::move(waiting);
}

// Names the last stored chunk as the place to resume after. The pump is awaited first, so that a
// chunk being imported is counted.
QCoro::Task<JoinerChunkProcessor::ResumePoint> JoinerChunkProcessor::resumePoint() {
    const auto self = shared_from_this();
    auto idle = whenImportsIdle();
    co_await std::move(idle);
    // A resumed stream sends everything after the point again, the chunks left out included.
    m_deferred.clear();
    m_requested.clear();
    ResumePoint point;
    // With 0 to 6 applied, m_nextIndex is 7 and the point is 6; with nothing applied it is -1 and
    // the table is empty.
    point.chunkIndex = m_nextIndex - 1;
    point.table = m_nextIndex > 0 ? m_lastAppliedTable : QString();
    point.importedRows = m_session->totalImportedRows;
    co_return point;
}

void JoinerChunkProcessor::handleSyncComplete(const WsSyncMessage& message) {
    cancelChunkTimer();
    if (m_dbCompleteSeen) {
        m_log->w(QStringLiteral("Ignoring duplicate db_sync_complete message"));
        return;
    }
    // A message without a payload still counts as the end of the snapshot, with a default payload
    // in its place.
    const DbSyncCompletePayload payload =
        message.payload() != nullptr ? DbSyncCompletePayload::read(*message.payload()) : DbSyncCompletePayload{};
    m_dbCompleteSeen = true;
    m_log->i(QStringLiteral("Initial sync completed"),
             Json{{"rowCount", payload.totalRows},
                  {"duration", payload.durationMs},
                  {"pendingImports", static_cast<qint64>(m_held.size()) + (m_importing ? 1 : 0)}});
    NetworkTrafficLogger::logTransmissionComplete(joinerReceiveConnection(), payload.durationMs, payload.totalRows);
    m_ownerTotalRows = payload.totalRows;
    m_ownerDurationMs = payload.durationMs;
    // Stays set until the snapshot is whole or the join ends; its last field records whether the
    // missing chunks were asked for.
    m_completion = Completion{payload.totalRows, payload.durationMs, false};
    // Detached, because chunks may still be importing and the message handler cannot wait for
    // them.
    detach(finishDatabasePhase(m_session->generation), QStringLiteral("joiner snapshot completion"));
}

bool JoinerChunkProcessor::snapshotMissing() const {
    // With 0 to 6 applied out of 10, m_nextIndex is 7 and chunks are missing. A project without
    // rows and without chunks passes both tests and counts as whole.
    if (m_nextIndex < m_snapshotTotal) {
        return true;
    }
    // Rows announced, none received: the whole stream was lost.
    return m_completion && m_completion->totalRows > 0 && m_nextIndex == 0;
}

// Asks for the gaps up to the announced total, at most kMaxWaitingChunks of them. With m_nextIndex
// 3, a total of 6 and 4 held, it requests 3 and 5.
void JoinerChunkProcessor::askForMissing() {
    // At least index 0 is covered, because a stream lost entirely never announced a total.
    const qint64 end = std::max<qint64>(m_snapshotTotal, 1);
    int asked = 0;
    for (qint64 index = m_nextIndex; index < end && asked < kMaxWaitingChunks; ++index) {
        // Chunks left out for want of room are asked for as room comes; those already asked for are on
        // their way.
        if (m_held.contains(index) || m_importing == index || m_deferred.contains(index) ||
            m_requested.contains(index)) {
            continue;
        }
        m_session->send(WsSyncMessage::chunkRetry(m_wallClock->now(), index, QStringLiteral("Missing chunk"),
                                                  m_tableOfMissing.value(index)));
        ++asked;
    }
    askForDeferred();
    m_log->w(QStringLiteral("Snapshot has missing chunks — asking again"),
             Json{{"firstMissing", firstGap()}, {"totalChunks", m_snapshotTotal}, {"asked", asked}});
}

// Ends the database phase, or requests what is missing. It is reached both from the owner's
// announcement and from the end of a pump, so two calls may wait on the same pump and each has to
// check the state again afterwards.
QCoro::Task<void> JoinerChunkProcessor::finishDatabasePhase(quint64 generation) {
    const auto self = shared_from_this();
    if (m_pumping) {
        m_log->d(QStringLiteral("Waiting for %1 pending imports...")
                     .arg(static_cast<qint64>(m_held.size()) + (m_importing ? 1 : 0)));
        auto idle = whenImportsIdle();
        co_await std::move(idle);
        m_log->d(QStringLiteral("All pending imports completed"));
    }
    // During the wait the join may have been cancelled or ended, another call may have taken the
    // completion, or a new pump may have started, which then calls this method itself when it
    // stops.
    if (!isCurrent(generation) || !m_completion || m_pumping || m_session->ended) {
        co_return;
    }
    if (snapshotMissing()) {
        // The gaps are requested once per announced end. Later calls return while chunks are still
        // missing and leave it to the timer to give up.
        if (!m_completion->missingAsked) {
            m_completion->missingAsked = true;
            askForMissing();
            startChunkTimer();
        }
        co_return;
    }
    // Cleared before finalizeImport is awaited, so that a second call returns above and the import
    // is not finalised twice.
    m_completion.reset();
    cancelChunkTimer();
    std::optional<QString> failure;
    try {
        auto finalizing = m_import->finalizeImport();
        const FailureOr<Unit> finalized = co_await std::move(finalizing);
        if (finalized.isLeft()) {
            failure = finalized.left().errorMessage();
        }
    } catch (...) {
        failure = joinerChunkErrorText(std::current_exception());
    }
    // The result belongs to a cancelled join, so neither an error nor a request for files may go
    // out.
    if (!isCurrent(generation)) {
        co_return;
    }
    if (failure) {
        m_log->e(QStringLiteral("Failed to finalize import"), Json{}, LogError(*failure));
        m_session->raise(SyncErrorEvent{QStringLiteral("Failed to finalize import"), *failure});
        auto ending = endJoinAfterFailure();
        co_await std::move(ending);
        co_return;
    }
    // Set only after a successful finalise: from here late database chunks are ignored and
    // handleFilesComplete accepts the end of the files.
    m_session->complete = true;
    m_session->send(WsSyncMessage::readyForFiles(m_wallClock->now()));
    // The timer now watches for the first file message.
    startChunkTimer();
}

// ---------------------------------------------------------------- file phase

void JoinerChunkProcessor::raiseFileProgress(qint64 chunksDone) {
    JoinerSyncSession& session = *m_session;
    // File progress reuses the database phase's structure: the imported rows are carried over,
    // while the chunk counts now refer to the whole file transfer.
    const DbSyncProgress progress{m_overallTotalChunks, chunksDone, session.progress ? session.progress->rows : 0,
                                  QStringLiteral("files"), session.startedAt.value_or(m_wallClock->now())};
    session.progress = progress;
    session.raise(ChunkProgressEvent{progress});
}

// Queues file work in order of arrival, so that a file is opened before its chunks are written and
// a dropped connection is handled after them.
void JoinerChunkProcessor::appendFileStep(std::function<QCoro::Task<void>()> step) {
    const std::shared_ptr<TaggedLogger> log = m_log;
    // Captures of a coroutine lambda live in the closure and not in the coroutine, so the closure
    // has to exist until the step has finished.
    auto guarded = [step = std::move(step), log]() -> QCoro::Task<void> {
        try {
            auto running = step();
            co_await std::move(running);
        } catch (...) {
            // A failing step ends here with a warning, so its exception does not travel into the
            // queue.
            log->w(QStringLiteral("File work failed"), Json{{"error", describeException(std::current_exception())}});
        }
    };
    detach(m_fileChain->run<void>(std::move(guarded)), QStringLiteral("joiner file step"));
}

void JoinerChunkProcessor::handleFileBegin(const WsSyncMessage& message) {
    startChunkTimer();
    if (message.payload() == nullptr) {
        return;
    }
    const FileBeginPayload begin = FileBeginPayload::read(*message.payload());
    // Without an id neither the resume nor the acknowledgement could name the file.
    if (begin.fileId.isEmpty()) {
        return;
    }
    m_overallTotalChunks = begin.overallTotalChunks;
    m_overallChunkOffset = begin.overallChunkOffset;
    raiseFileProgress(begin.overallChunkOffset);
    // Taken on arrival, so the step acts for the connection that brought the message even if the
    // session has another by the time it runs.
    const QString connection = m_session->channel ? m_session->channel->name() : QString();
    const std::weak_ptr<JoinerChunkProcessor> weak = weak_from_this();
    const quint64 generation = m_session->generation;
    appendFileStep([weak, begin, connection, generation]() -> QCoro::Task<void> {
        const auto self = weak.lock();
        // A step may wait behind others for long; by its turn the processor may be gone or the
        // join cancelled.
        if (!self || !self->isCurrent(generation)) {
            co_return;
        }
        ChunkedFileBegin answer;
        try {
            auto opening = self->m_receiver->begin(begin.fileExtension, begin.fileId, begin.fileType, begin.totalBytes,
                                                   begin.totalChunks, connection);
            answer = co_await std::move(opening);
        } catch (...) {
            self->m_log->w(QStringLiteral("file_begin failed — requesting full resend"),
                           Json{{"error", describeException(std::current_exception())}});
            // After a failure the default answer is used, so the owner still receives a
            // file_resume and is not left waiting.
            answer = ChunkedFileBegin{};
        }
        if (!self->isCurrent(generation)) {
            co_return;
        }
        const DateTime now = self->m_wallClock->now();
        // Tells the owner from which chunk of the file to send.
        self->m_session->send(WsSyncMessage::fileResume(now, begin.fileId, answer.fromChunkIndex));
        // A file that is already here needs no chunks, so it is acknowledged straight after the
        // resume.
        if (answer.alreadyComplete) {
            self->m_session->send(WsSyncMessage::fileAck(now, begin.fileId));
        }
    });
}

void JoinerChunkProcessor::handleFileChunk(const WsSyncMessage& message) {
    startChunkTimer();
    if (message.payload() == nullptr) {
        return;
    }
    const FileChunkPayload chunk = FileChunkPayload::read(*message.payload());
    if (chunk.fileId.isEmpty()) {
        return;
    }
    // Reported on arrival, before the chunk is written. With 10 chunks in earlier files, index 2
    // of this one gives 13.
    raiseFileProgress(chunk.chunkIndex + m_overallChunkOffset + 1);
    const QString connection = m_session->channel ? m_session->channel->name() : QString();
    const std::weak_ptr<JoinerChunkProcessor> weak = weak_from_this();
    const quint64 generation = m_session->generation;
    appendFileStep([weak, chunk, connection, generation]() -> QCoro::Task<void> {
        const auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) {
            co_return;
        }
        bool complete = false;
        try {
            auto accepting = self->m_receiver->acceptChunk(chunk.chunkData, chunk.chunkIndex, chunk.fileId,
                                                           chunk.totalChunks, connection);
            complete = co_await std::move(accepting);
        } catch (...) {
            self->m_log->w(QStringLiteral("file_chunk failed — skipping ack"),
                           Json{{"error", describeException(std::current_exception())}});
            co_return;
        }
        // The acknowledgement covers the whole file: chunks before the last are accepted without
        // an answer.
        if (complete && self->isCurrent(generation)) {
            self->m_session->send(WsSyncMessage::fileAck(self->m_wallClock->now(), chunk.fileId));
        }
    });
}

void JoinerChunkProcessor::handleFilesComplete(const WsSyncMessage&) {
    if (!m_session->complete) {
        // Files before the snapshot is whole would report a partial project as joined.
        m_log->w(QStringLiteral("Ignoring sharing_files_complete before the snapshot is complete"));
        return;
    }
    // A repeated message would otherwise finish the join and raise its completion event twice.
    if (m_filesCompleteSeen) {
        m_log->w(QStringLiteral("Ignoring duplicate sharing_files_complete message"));
        return;
    }
    m_filesCompleteSeen = true;
    cancelChunkTimer();
    // The chunks received so far may still be waiting in the queue, so the end is handled in a
    // task that waits for them.
    detach(finishFiles(m_session->generation), QStringLiteral("joiner file phase end"));
}

QCoro::Task<void> JoinerChunkProcessor::finishFiles(quint64 generation) {
    const auto self = shared_from_this();
    // An empty step goes to the end of the queue; awaiting it means the file steps queued before
    // it have run.
    auto drained = m_fileChain->run<void>([]() -> QCoro::Task<void> { co_return; });
    co_await std::move(drained);
    if (!isCurrent(generation)) {
        co_return;
    }
    m_log->i(QStringLiteral("File phase complete — join ready"));
    const DateTime now = m_wallClock->now();
    const JoinerSyncSession& session = *m_session;
    // A join without a recorded start reports a duration of 0.
    const auto elapsed = session.startedAt ? now.difference(*session.startedAt) : DateTime::Duration(0);
    m_session->send(WsSyncMessage::syncReady(now, elapsed, session.progress ? session.progress->rows : 0));
    m_session->filesComplete = true;
    // Set before the completion event, so that a receive timer firing later has nothing to report.
    m_session->ended = true;
    // The event carries the totals the owner announced, whereas sync_ready above reports the rows
    // counted on this side.
    m_session->raise(
        SyncCompleteEvent{m_ownerTotalRows, std::chrono::milliseconds(m_ownerDurationMs), QString(), QString()});
}

void JoinerChunkProcessor::connectionClosed(const QString& connection) {
    // After the chunks already received: what arrived before the drop is written, and a resume starts
    // after it.
    const std::weak_ptr<JoinerChunkProcessor> weak = weak_from_this();
    appendFileStep([weak, connection]() -> QCoro::Task<void> {
        if (const auto self = weak.lock()) {
            // Unlike the other file steps this one does not check the generation: the connection
            // is named, and it has closed whichever join is current.
            self->m_receiver->connectionClosed(connection);
        }
        co_return;
    });
}

} // namespace tovrin
