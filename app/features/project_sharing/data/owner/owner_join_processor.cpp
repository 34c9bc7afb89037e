/*
 * Drives the owner's side of a share, from a join request through the database stream and the file
 * phase to completion, with resuming in between. Handlers check a message against the shared
 * session state, set the flags for the next phase and then start a detached task. Rate limits are
 * kept here per code and per address, while validation, key exchange and streaming are left to
 * helpers. Flags such as ownerIsStreaming and filePhaseStarted decide which messages count at a
 * given moment. Tasks that wait compare the session's generation before changing state that a
 * newer share may own.
 */
#include "features/project_sharing/data/owner/owner_join_processor.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/owner/owner_database_streamer.h"
#include "features/project_sharing/data/owner/owner_file_streamer.h"
#include "features/project_sharing/data/owner/owner_join_acceptor.h"
#include "features/project_sharing/data/owner/owner_join_validator.h"
#include "features/project_sharing/data/owner/owner_reconnect_manager.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/repositories/invite_repository.h"

namespace tovrin {

namespace {

// A joiner's own words go into a log line only this long.
constexpr qsizetype kOwnerLoggedTextLength = 200;

// Drops the entries older than the window; the kept ones, oldest first.
QList<DateTime> ownerRecentFailures(const QList<DateTime>& times, const DateTime& now) {
    QList<DateTime> kept;
    const DateTime cutoff = now.subtract(OwnerJoinProcessor::kFailureWindow);
    for (const DateTime& time : times) {
        // An entry exactly as old as the window is still kept; only strictly older ones go.
        if (!time.isBefore(cutoff)) {
            kept.append(time);
        }
    }
    return kept;
}

QString ownerTryAgainText(DateTime::Duration remaining) {
    // The cast drops the seconds and the added one makes up for them, so the text never promises
    // too short a wait or "0 minutes": 90 seconds left gives 1 + 1 = 2, and 0 seconds gives 1.
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(remaining).count() + 1;
    return QStringLiteral("Too many failed attempts. Try again in %1 minutes.").arg(minutes);
}

// Keeps a failure map within its bound: the key whose latest failure is oldest goes first.
void ownerBoundFailureMap(QHash<QString, QList<DateTime>>& map, const QString& incoming) {
    // A key already tracked adds no entry to the map, so nothing has to make room for it.
    if (map.contains(incoming) || map.size() < OwnerJoinProcessor::kMaxTrackedFailureKeys) {
        return;
    }
    auto oldest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // An empty list wins over one with times, and once chosen it is not displaced by a filled
        // one. Testing for emptiness first also keeps last() from being called on an empty list.
        // Comparing last() is enough because times are appended in the order they happen.
        if (oldest == map.end() || it->isEmpty() || (!oldest->isEmpty() && it->last().isBefore(oldest->last()))) {
            oldest = it;
        }
    }
    if (oldest != map.end()) {
        map.erase(oldest);
    }
}

// Makes room before map[key] creates a new entry, so the eviction cannot hit the list being
// filled. The list is trimmed from the front, which keeps the newest times: were the limit 5, up
// to 4 * (5 + 1) = 24 would stay.
void ownerAppendFailure(QHash<QString, QList<DateTime>>& map, const QString& key, const DateTime& now) {
    ownerBoundFailureMap(map, key);
    QList<DateTime>& times = map[key];
    times.append(now);
    // Only whether more than the limit lie in the window matters.
    while (times.size() > 4 * (OwnerJoinProcessor::kMaxRecentFailures + 1)) {
        times.removeFirst();
    }
}

} // namespace

// Members are initialised in declaration order, so m_deps has to be declared before m_session,
// which reads from it. The helpers are built from m_deps too, as the parameter has been moved from
// by then.
OwnerJoinProcessor::OwnerJoinProcessor(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_session(m_deps.session) {
    m_validator = std::make_unique<OwnerJoinValidator>(m_session, m_deps.clock);
    m_reconnect =
        std::make_unique<OwnerReconnectManager>(m_session, m_deps.scheduler, m_deps.log, m_deps.notifyBackground);
    m_streamer = std::make_shared<OwnerDatabaseStreamer>(m_session, m_deps.server, m_deps.exportService,
                                                         m_deps.scheduler, m_deps.clock, m_deps.log);
    m_fileStreamer = std::make_shared<OwnerFileStreamer>(m_deps.server, m_deps.exportService, m_deps.files, m_session,
                                                         m_deps.scheduler, m_deps.clock, m_deps.log);
    // An acceptance still running may outlive us: it calls back only while we are alive.
    const std::weak_ptr<int> alive = m_alive;
    m_acceptor = std::make_shared<OwnerJoinAcceptor>(m_session, m_deps.server, m_deps.keys, m_deps.random, m_deps.clock,
                                                     m_deps.log, [this, alive](const QString& clientId) {
                                                         if (alive.lock()) {
                                                             releaseAdmission(clientId);
                                                         }
                                                     });
}

OwnerJoinProcessor::~OwnerJoinProcessor() {
    // The file streamer is shared and may outlive this object, so waits still open are ended here.
    m_fileStreamer->cancelWaits();
}

// ---- admission ----

std::optional<QString> OwnerJoinProcessor::checkRateLimit(const QString& code, const QString& address) {
    // One join at a time per code. An unknown code reads as 0 without being added to the map. Any
    // text returned from this method means "refuse"; handleJoinRequest only logs it and answers
    // the joiner with "busy".
    if (m_activeJoins.value(code) > 0) {
        return QStringLiteral("Another device is already joining with this code. Please wait.");
    }
    const DateTime now = m_deps.clock->now();
    if (const auto found = m_failedAttempts.find(code); found != m_failedAttempts.end() && !found->isEmpty()) {
        const QList<DateTime> recent = ownerRecentFailures(*found, now);
        // All failures have aged out, so the code's entry is dropped instead of being kept empty.
        if (recent.isEmpty()) {
            m_failedAttempts.erase(found);
        } else {
            *found = recent;
            // The block runs from the latest failure, not the first. Were the busy period 10
            // minutes and the last failure 4 minutes ago, 6 minutes would remain and the text
            // would say 7. Both conditions must hold: time remaining, and more than
            // kMaxRecentFailures failures inside the window.
            const DateTime::Duration remaining =
                std::chrono::duration_cast<DateTime::Duration>(kBusyPeriod) - now.difference(recent.last());
            if (remaining.count() >= 0 && recent.size() > kMaxRecentFailures) {
                return ownerTryAgainText(remaining);
            }
        }
    }
    return checkAddressLimit(address);
}

std::optional<QString> OwnerJoinProcessor::checkAddressLimit(const QString& address) {
    const DateTime now = m_deps.clock->now();
    const auto busy = m_addressBusyUntil.find(address);
    if (busy == m_addressBusyUntil.end()) {
        return std::nullopt;
    }
    // The end time itself already counts as free: an address busy until 12:10 may try again at
    // 12:10. Expired entries are removed when the address next asks, so no timer is needed.
    if (!now.isBefore(*busy)) {
        m_addressBusyUntil.erase(busy);
        return std::nullopt;
    }
    return ownerTryAgainText(busy->difference(now));
}

// A failed join counts against both the code and the address. A failed resume goes to
// recordAddressFailure alone, so it does not block the code.
void OwnerJoinProcessor::recordFailedAttempt(const QString& code, const QString& address) {
    ownerAppendFailure(m_failedAttempts, code, m_deps.clock->now());
    recordAddressFailure(address);
}

void OwnerJoinProcessor::recordAddressFailure(const QString& address) {
    const DateTime now = m_deps.clock->now();
    ownerAppendFailure(m_failuresByAddress, address, now);
    // The append above has created or extended this list, so it is present here. Pruning it before
    // the size check means that only failures inside the window count.
    QList<DateTime>& times = m_failuresByAddress[address];
    times = ownerRecentFailures(times, now);
    // The limit itself is still allowed; the first failure beyond it starts the busy period.
    // Further failures while over the limit set the end anew, counted from now.
    if (times.size() > kMaxRecentFailures) {
        // Whatever codes it tries, this address is answered "busy" for a while.
        if (!m_addressBusyUntil.contains(address) && m_addressBusyUntil.size() >= kMaxTrackedFailureKeys) {
            // Expired entries are swept out only when a new address meets a full map. erase
            // returns the following iterator, which is why the loop header has no step of its own.
            for (auto it = m_addressBusyUntil.begin(); it != m_addressBusyUntil.end();) {
                it = it->isBefore(now) ? m_addressBusyUntil.erase(it) : std::next(it);
            }
        }
        if (m_addressBusyUntil.contains(address) || m_addressBusyUntil.size() < kMaxTrackedFailureKeys) {
            m_addressBusyUntil.insert(address, now.add(kBusyPeriod));
        }
    }
}

void OwnerJoinProcessor::clearActiveJoin(const QString& code) {
    // Expects the code in the normalized form under which handleJoinRequest counted it. A code
    // without an entry is left alone and the count never drops below zero, so a second call for
    // the same join does no harm.
    const auto found = m_activeJoins.find(code);
    if (found == m_activeJoins.end()) {
        return;
    }
    if (*found > 0) {
        --*found;
    }
    if (*found <= 0) {
        m_activeJoins.erase(found);
    }
}

void OwnerJoinProcessor::releaseAdmission(const QString& clientId) {
    // Only the connection that still holds the admission can give it up; a late failure for an
    // earlier client must not evict its successor.
    if (m_session->joinerClientId != clientId) {
        return;
    }
    // Both parts have to be undone: a count left behind would have checkRateLimit refuse the code,
    // and a client id left behind would have the same connection's next request ignored as a
    // duplicate.
    if (m_session->qrPayload) {
        clearActiveJoin(OwnerJoinValidator::normalizedCode(m_session->qrPayload->accessCode));
    }
    m_session->joinerClientId.reset();
    m_session->joinerDeviceId.reset();
    m_deps.log->w(QStringLiteral("Admission released after a failed acceptance"), Json{{"clientId", clientId}});
}

void OwnerJoinProcessor::handleJoinRequest(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    const JoinRequestPayload request = JoinRequestPayload::read(*message.payload());
    m_deps.log->i(QStringLiteral("Join request received"),
                  Json{{"clientId", sender.clientId},
                       {"schemaVersion", request.schemaVersion ? Json(*request.schemaVersion) : Json(nullptr)}});
    // Comes before the rate limit, because the client's own active join would otherwise make its
    // repeated request look like a second device and record a failure against it.
    if (m_session->joinerClientId == sender.clientId) {
        m_deps.log->d(QStringLiteral("Duplicate join_request from same client — ignoring"));
        return;
    }
    const QString code = OwnerJoinValidator::normalizedCode(request.accessCode);
    // Turned away before the limits, so an empty string never becomes a key in the failure map.
    if (code.isEmpty()) {
        m_acceptor->sendJoinRejection(sender.clientId, JoinRejectionReason::invalidCode);
        return;
    }
    // Checked before validation, so a blocked requester gets "busy" whether or not its code is
    // right. The refused attempt is recorded as a failure as well, which pushes the end of the
    // block further back for as long as the requester keeps trying.
    if (const std::optional<QString> reason = checkRateLimit(code, sender.address)) {
        m_deps.log->w(QStringLiteral("Join rate limit exceeded"),
                      Json{{"clientId", sender.clientId}, {"reason", *reason}});
        m_acceptor->sendJoinRejection(sender.clientId, JoinRejectionReason::busy);
        recordFailedAttempt(code, sender.address);
        return;
    }
    const JoinValidationResult result = m_validator->validate(request);
    if (!result.isAccepted()) {
        m_acceptor->sendJoinRejection(sender.clientId, *result.rejection);
        recordFailedAttempt(code, sender.address);
        return;
    }
    // A key is stored under the joiner's device id: a request must name one, and not this device's own.
    const QString& ownId = m_session->qrPayload->ownerDeviceId;
    if (!result.deviceId || (!ownId.isEmpty() && *result.deviceId == ownId)) {
        m_deps.log->w(QStringLiteral("Join request without a usable device id"), Json{{"clientId", sender.clientId}});
        m_acceptor->sendJoinRejection(sender.clientId, JoinRejectionReason::accessDenied);
        recordFailedAttempt(code, sender.address);
        return;
    }
    // The count and the session fields are set before the acceptance starts, because its failure
    // path calls releaseAdmission, which looks for exactly this client id and count. The task may
    // run some way before detach returns.
    m_activeJoins[code] += 1;
    m_session->joinerClientId = sender.clientId;
    m_session->joinerDeviceId = result.deviceId;
    m_session->joinerConnectionClosed = false;
    m_session->emitEvent(JoinerRequestedEvent{*result.deviceId,
                                              result.deviceName.value_or(QStringLiteral("Unknown Device")),
                                              request.userId.value_or(QStringLiteral("unknown")), m_deps.clock->now()});
    detach(m_acceptor->autoAcceptJoiner(sender.clientId, *result.deviceId), QStringLiteral("join acceptance"));
}

bool OwnerJoinProcessor::fromAdmittedJoiner(const OwnerMessageSender& sender, const QString& type) const {
    // With nobody admitted the optional is empty and equals no client id, so the answer is false.
    if (m_session->joinerClientId == sender.clientId) {
        return true;
    }
    m_deps.log->w(QStringLiteral("Ignoring %1 from a connection that is not the admitted joiner").arg(type),
                  Json{{"clientId", sender.clientId}});
    return false;
}

// ---- the database ----

void OwnerJoinProcessor::handleReadyToReceive(const OwnerMessageSender& sender, const WsSyncMessage&) {
    m_deps.log->i(QStringLiteral("Joiner ready to receive chunks"), Json{{"clientId", sender.clientId}});
    if (!m_session->qrPayload || !m_session->joinerClientId) {
        m_deps.log->w(QStringLiteral("Ignoring ready_to_receive — no active sharing session"));
        return;
    }
    if (!fromAdmittedJoiner(sender, QStringLiteral("ready_to_receive"))) {
        return;
    }
    // One stream at a time: a second one would share the session's acknowledgement and rewind
    // state with the first.
    if (m_session->ownerIsStreaming) {
        m_deps.log->w(QStringLiteral("Ignoring duplicate ready_to_receive — already streaming"));
        return;
    }
    // Set before the task starts, so another ready_to_receive that arrives while it waits is seen
    // as a duplicate. Clearing filePhaseStarted lets chunk acknowledgements and retries count
    // again.
    m_session->ownerIsStreaming = true;
    m_session->databaseStreamStarted = true;
    m_session->filePhaseStarted = false;
    detach(streamDatabaseToJoiner(), QStringLiteral("database stream"));
}

QCoro::Task<void> OwnerJoinProcessor::streamDatabaseToJoiner(std::optional<QString> resumeFromTable,
                                                             qint64 resumeFromChunkIndex) {
    const std::shared_ptr<OwnerJoinProcessor> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    if (!session->qrPayload || !session->joinerClientId) {
        co_return;
    }
    // Remembered so that the code after the stream can tell whether the session is still the one
    // it started with.
    const quint64 generation = session->generation;
    m_reconnect->cancelReconnectWindow();
    try {
        auto streaming = m_streamer->streamToJoiner(OwnerStreamRequest{
            *session->joinerClientId, session->qrPayload->projectId, resumeFromChunkIndex, std::move(resumeFromTable)});
        co_await std::move(streaming);
    } catch (const std::exception& error) {
        // A share stopped meanwhile ends its stream without a report.
        if (session->generation == generation) {
            m_deps.log->e(QStringLiteral("Error streaming database"), Json::object(), LogError(error));
            const SyncErrorEvent event{QStringLiteral("Failed to stream database"), QString::fromUtf8(error.what())};
            session->emitEvent(event);
            if (m_deps.notifyBackground) {
                m_deps.notifyBackground(event);
            }
        }
    }
    // Under a newer generation ownerIsStreaming may describe another stream, so it must not be
    // cleared from here.
    if (session->generation != generation) {
        co_return;
    }
    // Reached after a failed stream as well, so that a new ready_to_receive or a resume can start
    // another.
    session->ownerIsStreaming = false;
    // An expiry noted while the stream ran is acted on only now. The flag is cleared before
    // stopping, so it cannot trigger a second stop.
    if (session->expiredDuringTransfer) {
        m_deps.log->i(QStringLiteral("Session expired during sync — cleaning up now"));
        session->expiredDuringTransfer = false;
        if (m_deps.stopSharing) {
            auto stopping = m_deps.stopSharing(false);
            co_await std::move(stopping);
        }
    }
}

void OwnerJoinProcessor::handleChunkAck(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    const ChunkAckPayload ack = ChunkAckPayload::read(*message.payload());
    m_deps.log->d(QStringLiteral("Chunk acknowledgment received"),
                  Json{{"table", ack.table.left(kOwnerLoggedTextLength)}, {"chunkIndex", ack.chunkIndex}});
    // Acknowledgements pace the stream: only the admitted joiner's count, and only for chunks sent.
    // A connection left over from before a resume may still be acknowledging; that is no fault.
    if (!m_session->qrPayload || m_session->joinerClientId != sender.clientId || m_session->filePhaseStarted) {
        return;
    }
    // A false result means the index was not accepted as a sent chunk; it is logged and otherwise
    // has no effect.
    if (!m_session->acknowledgeChunk(ack.chunkIndex)) {
        m_deps.log->d(QStringLiteral("Ignoring chunk_received for a chunk not sent"),
                      Json{{"chunkIndex", ack.chunkIndex}, {"highestSent", m_session->highestSentChunk}});
    }
}

void OwnerJoinProcessor::handleChunkRetry(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (message.payload() == nullptr || !m_session->qrPayload || !m_session->joinerClientId) {
        return;
    }
    if (!fromAdmittedJoiner(sender, QStringLiteral("chunk_retry"))) {
        return;
    }
    const ChunkAckPayload retry = ChunkAckPayload::read(*message.payload());
    const Json line{{"table", retry.table.left(kOwnerLoggedTextLength)},
                    {"chunkIndex", retry.chunkIndex},
                    {"reason", retry.reason.left(kOwnerLoggedTextLength)}};
    // databaseStreamStarted stays set after the stream has ended, so chunks can still be asked for
    // again between the last one and ready_for_files. The start of the file phase closes that gap,
    // and negative indexes are refused at any time.
    if (!m_session->databaseStreamStarted || m_session->filePhaseStarted || retry.chunkIndex < 0) {
        m_deps.log->w(QStringLiteral("Ignoring chunk_retry outside the database phase"), line);
        return;
    }
    m_deps.log->i(QStringLiteral("Chunk retry requested"), line);
    m_streamer->requestRetry(m_session->qrPayload->projectId, retry.table, retry.chunkIndex);
}

// ---- resume ----

void OwnerJoinProcessor::handleResumeRequest(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    const ResumeRequestPayload request = ResumeRequestPayload::read(*message.payload());
    m_deps.log->i(QStringLiteral("Resume request received"),
                  Json{{"clientId", sender.clientId},
                       {"lastTable", request.lastTable.left(kOwnerLoggedTextLength)},
                       {"lastChunkIndex", request.lastChunkIndex}});
    // Resuming names a code too: its failures count against the address like a join's.
    if (const std::optional<QString> reason = checkAddressLimit(sender.address)) {
        m_deps.log->w(QStringLiteral("Join rate limit exceeded"),
                      Json{{"clientId", sender.clientId}, {"reason", *reason}});
        m_acceptor->sendJoinRejection(sender.clientId, JoinRejectionReason::busy);
        recordAddressFailure(sender.address);
        return;
    }
    std::optional<JoinRejectionReason> rejection = m_validator->validateResume(request);
    // The admitted joiner resumes only once its connection is gone, or while the stream waits for it.
    if (!rejection && !m_session->paused && !m_session->joinerConnectionClosed) {
        rejection = JoinRejectionReason::accessDenied;
    }
    if (rejection) {
        m_deps.log->w(QStringLiteral("Resume request rejected: %1").arg(rejection->code()));
        m_acceptor->sendJoinRejection(sender.clientId, *rejection);
        // Only the address is charged, including when the code was right but the admitted
        // connection is still open.
        recordAddressFailure(sender.address);
        return;
    }
    detach(acceptReconnection(sender, request.lastTable, request.lastChunkIndex), QStringLiteral("resume"));
}

QCoro::Task<void> OwnerJoinProcessor::acceptReconnection(OwnerMessageSender sender, QString lastTable,
                                                         qint64 lastIndex) {
    const std::shared_ptr<OwnerJoinProcessor> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    // The joiner names the last chunk it has, so sending goes on with the next: 7 gives 8, and -1,
    // meaning none yet, gives 0. Anything below -1 also starts at 0.
    const qint64 nextIndex = lastIndex < -1 ? 0 : lastIndex + 1;
    // The new connection takes over the admission, so messages still arriving from the old one no
    // longer pass fromAdmittedJoiner.
    session->joinerClientId = sender.clientId;
    session->joinerConnectionClosed = false;
    m_reconnect->cancelReconnectWindow();
    // Both flags are read before the waits below, so the whole method follows the one case found
    // on arrival: file phase, running stream, or neither.
    const bool inFilePhase = session->filePhaseStarted;
    const bool streaming = session->ownerIsStreaming;
    if (inFilePhase) {
        // The database is whole on the joiner: it hears so again and asks for the files anew.
        m_fileStreamer->cancelWaits();
    } else if (streaming) {
        // A stream still running is not restarted but told where to go back to. The target is
        // written before the pause is lifted, so the stream does not continue from its old
        // position.
        session->rewindToIndex = nextIndex;
        session->rewindTable = lastTable;
        session->paused = false;
    }
    session->emitEvent(TransferResumedEvent{});
    auto accepting = sendSharingMessage(m_deps.server, sender.clientId,
                                        WsSyncMessage::resumeAccepted(m_deps.clock->now(), lastTable, nextIndex));
    co_await std::move(accepting);
    if (inFilePhase) {
        auto completing =
            sendSharingMessage(m_deps.server, sender.clientId,
                               WsSyncMessage::dbSyncComplete(m_deps.clock->now(), 0, session->rowCount, 0));
        co_await std::move(completing);
        co_return;
    }
    // Only the case without a running stream starts a new one. The session is looked at again
    // because, while the acceptance was being sent, another connection may have taken over or a
    // stream may have begun.
    if (!streaming && session->joinerClientId == sender.clientId && !session->ownerIsStreaming) {
        session->ownerIsStreaming = true;
        session->databaseStreamStarted = true;
        auto streamingAgain = streamDatabaseToJoiner(lastTable, nextIndex);
        co_await std::move(streamingAgain);
    }
}

// ---- files and completion ----

void OwnerJoinProcessor::handleReadyForFiles(const OwnerMessageSender& sender, const WsSyncMessage&) {
    if (!m_session->qrPayload || !m_session->joinerClientId) {
        m_deps.log->w(QStringLiteral("Ignoring ready_for_files — no active sharing session"));
        return;
    }
    if (!fromAdmittedJoiner(sender, QStringLiteral("sharing_ready_for_files"))) {
        return;
    }
    if (m_session->ownerIsStreaming) {
        m_deps.log->w(QStringLiteral("Ignoring ready_for_files — database stream still running"));
        return;
    }
    m_deps.log->i(QStringLiteral("Joiner ready for files — starting file phase"), Json{{"clientId", sender.clientId}});
    // From here on late chunk acknowledgements and retry requests are ignored, so the reader kept
    // for retries can be released.
    m_session->filePhaseStarted = true;
    m_streamer->releaseRetryReader();
    if (m_fileStreamer->isRunning()) {
        // The earlier phase is ending (its connection is gone); this one starts right after.
        m_pendingFileClient = sender.clientId;
        return;
    }
    // Reached only when no file phase is running; otherwise the client was left in
    // m_pendingFileClient for the running task to pick up.
    detach(runFilePhase(sender.clientId, m_session->qrPayload->projectId), QStringLiteral("file phase"));
}

QCoro::Task<void> OwnerJoinProcessor::runFilePhase(QString clientId, QString projectId) {
    const std::shared_ptr<OwnerJoinProcessor> self = shared_from_this();
    const quint64 generation = m_session->generation;
    std::optional<QString> next = std::move(clientId);
    // Serves one connection after another inside the same task, so two file phases never overlap.
    // It ends when nobody is pending or the session has moved on.
    while (next && m_session->generation == generation) {
        const QString current = *next;
        auto streaming = m_fileStreamer->streamFiles(current, projectId);
        co_await std::move(streaming);
        // Takes the pending client and empties the slot in one step, so the same request is not
        // served twice.
        next = std::exchange(m_pendingFileClient, std::nullopt);
        // The pending client may itself have been replaced. If B was waiting but the admission has
        // since passed to C, B is dropped and C's own ready_for_files starts its phase.
        if (next && m_session->joinerClientId != next) {
            next.reset();
        }
    }
    m_pendingFileClient.reset();
}

void OwnerJoinProcessor::handleFileAck(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (fromAdmittedJoiner(sender, QStringLiteral("sharing_file_ack"))) {
        m_fileStreamer->handleFileAck(message);
    }
}

void OwnerJoinProcessor::handleFileResume(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (fromAdmittedJoiner(sender, QStringLiteral("sharing_file_resume"))) {
        m_fileStreamer->handleFileResume(message);
    }
}

void OwnerJoinProcessor::handleSyncReady(const OwnerMessageSender& sender, const WsSyncMessage& message) {
    if (!m_session->joinerClientId || !fromAdmittedJoiner(sender, QStringLiteral("sync_ready"))) {
        return;
    }
    // A message without a payload still completes the share; the figures then come from a default
    // payload.
    const SyncReadyPayload ready =
        message.payload() == nullptr ? SyncReadyPayload{} : SyncReadyPayload::read(*message.payload());
    detach(completeShare(ready.importedRows, ready.durationMs), QStringLiteral("share completion"));
}

QCoro::Task<void> OwnerJoinProcessor::completeShare(qint64 importedRows, qint64 durationMs) {
    const std::shared_ptr<OwnerJoinProcessor> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    m_deps.log->i(QStringLiteral("Sync ready received"), Json{{"rowCount", importedRows}, {"duration", durationMs}});
    QString projectId;
    if (session->qrPayload) {
        // Copied before the waits, since the session may drop its offer meanwhile. Without an
        // offer the project id stays empty and no code is consumed.
        const QString code = session->qrPayload->accessCode;
        projectId = session->qrPayload->projectId;
        clearActiveJoin(OwnerJoinValidator::normalizedCode(code));
        auto consuming = m_deps.invites->markCodeAsConsumed(code);
        const FailureOr<Unit> consumed = co_await std::move(consuming);
        // Failing to mark the code does not stop the completion: the joiner has already reported
        // its import, so the problem is only logged.
        if (consumed.isLeft()) {
            m_deps.log->w(QStringLiteral("Failed to mark invite code as consumed"),
                          Json{{"error", consumed.left().errorMessage()}});
        }
    }
    // Built before the stop below, while the session still holds the joiner's device id.
    const SyncCompleteEvent event{importedRows, std::chrono::milliseconds(durationMs),
                                  session->joinerDeviceId.value_or(QString()), projectId};
    session->emitEvent(event);
    if (m_deps.notifyBackground) {
        m_deps.notifyBackground(event);
    }
    m_deps.log->i(QStringLiteral("Sync complete — auto-cleaning sharing session"));
    if (m_deps.stopSharing) {
        auto stopping = m_deps.stopSharing(true);
        co_await std::move(stopping);
    }
    // Comes after the stop, so join requests that arrive once the share is over still get an
    // answer.
    m_acceptor->installPostSharingRejectionListener();
}

// ---- windows ----

void OwnerJoinProcessor::startReconnectWindow() {
    m_reconnect->startReconnectWindow();
}

void OwnerJoinProcessor::cancelReconnectWindow() {
    m_reconnect->cancelReconnectWindow();
}

bool OwnerJoinProcessor::isReconnectWindowOpen() const {
    return m_reconnect->isWindowOpen();
}

// Gives callers the same step that acceptReconnection takes when a joiner resumes during the file
// phase.
void OwnerJoinProcessor::cancelFileWaits() {
    m_fileStreamer->cancelWaits();
}

// Frees the retry reader without waiting for a ready_for_files, which otherwise does it.
void OwnerJoinProcessor::releaseDatabasePhase() {
    m_streamer->releaseRetryReader();
}

} // namespace tovrin
