/*
 * Runs the server side of one sync session with a client on the local network. acceptSyncRequest
 * rejects a peer whose schema is too old, or else runs runSession: accept message, changelog
 * batches, optional vector-clock backfill, image and attachment files, completion message, stored
 * baseline. One batch is in flight at a time, and the next is read only after the client has
 * acknowledged the last. The session's coroutines register waits in the shared m_pending maps; the
 * deliver methods answer those waits and clientDisconnected fails them. A wait must therefore be
 * registered before its answer can arrive, and the client's waits are removed when the session
 * ends.
 */
#include "features/changelog_sync/data/server/sync_server_handler_impl.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/database/watched_query.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_server_vclock_backfill.h"
#include "features/changelog_sync/data/services/sync_baseline_helper.h"
#include "features/changelog_sync/domain/config/sync_runtime_config.h"
#include "features/changelog_sync/domain/constants/sync_constants.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"
#include "features/changelog_sync/domain/vclock/vclock_delta_filter.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

namespace tovrin {
namespace {

const QString kImageType = QStringLiteral("image");
const QString kAttachmentType = QStringLiteral("event_attachment");

// A missing value becomes JSON null, so the log entry keeps the same keys whether or not the value
// is known.
Json serverIsoOrNull(const std::optional<DateTime>& time) {
    return time ? Json(time->toUtc().toIso8601String()) : Json();
}

Json serverTextOrNull(const std::optional<QString>& text) {
    return text ? Json(*text) : Json();
}

// Appends the id when the list does not hold it yet: the file phases want each id once, in first-seen order.
void addOnce(QStringList& ids, QSet<QString>& seen, const QString& id) {
    if (!seen.contains(id)) {
        seen.insert(id);
        ids.append(id);
    }
}

// The task's value, or nothing when it has not finished within the time-out. The task goes on; its late
// value is dropped.
template <typename T>
QCoro::Task<std::optional<T>> valueWithin(QCoro::Task<T> task, Scheduler& scheduler,
                                          std::chrono::milliseconds timeout) {
    // The runner and the timer each hold a copy of this completer, and whichever is first decides
    // the outcome. Both check isCompleted beforehand, so the loser does nothing. A time-out
    // completes with an empty optional, while a task that throws in time makes the co_await below
    // throw the same exception.
    Completer<std::optional<T>> outcome;
    // The lambda captures nothing and takes its task and completer as parameters. Parameters live
    // in the coroutine's own frame, whereas captures would live in the lambda object, which is
    // gone when this function returns after a time-out while the task is still running.
    auto runner = [](QCoro::Task<T> inner, Completer<std::optional<T>> out) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(inner);
            if (!out.isCompleted()) {
                out.complete(std::optional<T>(std::move(value)));
            }
        } catch (...) {
            if (!out.isCompleted()) {
                out.completeError(std::current_exception());
            }
        }
    };
    detach(runner(std::move(task), outcome), QStringLiteral("server read with time-out"));
    Timer timer = scheduler.singleShot(timeout, [outcome]() mutable {
        if (!outcome.isCompleted()) {
            outcome.complete(std::optional<T>());
        }
    });
    std::optional<T> value = co_await outcome.future();
    co_return value;
}

// The logical-action count, or nothing when its read failed or took longer than the time-out.
QCoro::Task<std::optional<qint64>> logicalCountWithin(QCoro::Task<qint64> read, Scheduler& scheduler,
                                                      std::chrono::milliseconds timeout,
                                                      std::shared_ptr<CategorizedLogger> log) {
    std::optional<qint64> count;
    // An expired wait does not throw, it only leaves count empty, so the text starts as the
    // time-out case and is replaced when the read throws. Either way the caller gets an empty
    // optional instead of an exception, and the accept message can go out without this count.
    QString error = QStringLiteral("timeout");
    try {
        QCoro::Task<std::optional<qint64>> bounded = valueWithin(std::move(read), scheduler, timeout);
        count = co_await std::move(bounded);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (!count) {
        log->d(QStringLiteral("Logical action count unavailable"), Json{{"error", error}});
    }
    co_return count;
}

} // namespace

// State of one session. It lives in the frame of acceptSyncRequest, which awaits runSession, so
// the references handed to the helpers stay valid. The fields are filled in stages: request data
// first, then the filter and counts, then the start position, and streaming reads them all.
struct SyncServerHandlerImpl::Session {
    QString clientId;
    ParsedSyncRequest request;
    // When present, its session id goes into the accept message in place of the peer's own, and
    // its key signs that message.
    std::optional<SyncAcceptSigning> signing;
    // The peer's device id, or the client id where the peer gave none: who the logs name.
    QString peerLabel;
    DateTime startedAt;
    // Used for the count and for each page read, so that total and the fetched pages follow the
    // same selection.
    ChangelogFilter filter;
    // The lower time bound of the stream: the client's lastSyncedAt, or the epoch when its resume
    // hash is unknown here.
    DateTime effectiveSince;
    // Only reported in the log. The full resync itself comes from effectiveSince being set to the
    // epoch.
    bool forcedFullResync = false;
    // Set only after the hash in the request was found in the project. Code behind this flag may
    // therefore dereference request.lastAppliedHash without testing it again.
    bool useResumeCursor = false;
    // Origin and index that refine effectiveSince within a single instant. It is set only when the
    // stored baseline has exactly that time.
    std::optional<SyncBaselineCursor> sinceCursor;
    // Counted before streaming starts and before the vector-clock filter runs, so it can be higher
    // than the number of records put on the wire.
    qint64 total = 0;
    qint64 ownCount = 0;
    // For each origin device, the local index after which its records are to be backfilled.
    SyncVclock backfillPlan;
    bool backfillAccepted = false;
    // Keys of the streamed records, kept only when a backfill will need them.
    std::optional<QSet<QString>> sentKeys;
};

// What the record phases hand to the file phase and to the baseline update. Each id list keeps the
// order of first sight, and the set beside it makes the duplicate test cheap; the two must be
// changed together, through addOnce. The regular stream, the backfill and the repair request all
// use the same sets, so a file found by several of them is sent once.
struct SyncServerHandlerImpl::StreamResult {
    QStringList imageIds;
    QSet<QString> imageSeen;
    QStringList attachmentIds;
    QSet<QString> attachmentSeen;
    std::optional<SyncBaselineCursor> lastSentCursor;
    std::optional<DateTime> lastSentEntryCreatedAt;
    // First batch index the regular stream did not use. The backfill goes on from here, so its
    // acknowledgements cannot be mistaken for those of earlier batches.
    qint64 nextBatchIndex = 0;

    // Picks out the ids of records that stand for files and ignores other types. Image records A,
    // B and A again leave imageIds as A, B.
    void collectFiles(const QList<ChangelogEntry>& entries) {
        for (const ChangelogEntry& entry : entries) {
            if (entry.objectType == kImageType) {
                addOnce(imageIds, imageSeen, entry.objectId);
            } else if (entry.objectType == kAttachmentType) {
                addOnce(attachmentIds, attachmentSeen, entry.objectId);
            }
        }
    }
};

// The scheduler and log parameters are moved into their members, so m_acks is built from the
// members and needs both to be declared before it in the class. The files service is not stored
// here but moved on to m_fileOperations in the body. A null log falls back to the shared sync
// logger.
SyncServerHandlerImpl::SyncServerHandlerImpl(SyncServerChannel channel, std::shared_ptr<ChangelogDatasource> changelogs,
                                             std::shared_ptr<DeviceIdentityService> identity,
                                             std::shared_ptr<PinnedDeviceStorage> pins,
                                             std::shared_ptr<SyncFileTransferService> files,
                                             std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                                             SyncServerPendingAcks pending,
                                             std::shared_ptr<SyncClientStateTracker> clients,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_channel(std::move(channel)), m_changelogs(std::move(changelogs)), m_identity(std::move(identity)),
      m_pins(std::move(pins)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_pending(std::move(pending)), m_clients(std::move(clients)), m_log(log ? std::move(log) : AppLogger::sync()),
      m_acks(m_scheduler, m_log) {
    // The file sender gets plain functions instead of the handler itself. Its two wait functions
    // lead back to this object, so file answers go through the same m_pending maps that
    // deliverFileAck and deliverFileResume look in. They capture this, which holds because the
    // file sender is owned by the handler.
    SyncServerFileChannel fileChannel;
    fileChannel.sendToClient = m_channel.sendToClient;
    fileChannel.sendRawJsonToClient = m_channel.sendRawJsonToClient;
    fileChannel.isClientConnected = m_channel.isClientConnected;
    fileChannel.awaitAck = [this](QString clientId, QString fileId, std::chrono::milliseconds timeout) {
        return awaitFileAck(std::move(clientId), std::move(fileId), timeout);
    };
    fileChannel.awaitResume = [this](QString clientId, QString fileId, std::chrono::milliseconds timeout) {
        return awaitFileResume(std::move(clientId), std::move(fileId), timeout);
    };
    m_fileOperations = std::make_unique<SyncServerHandlerFileOperations>(std::move(files), m_clock, m_scheduler,
                                                                         std::move(fileChannel), m_log);
    // The callback captures this, so the subscription is kept in a member and not in a local,
    // tying it to the handler.
    m_disconnects =
        m_channel.clientDisconnected.listen([this](const QString& clientId) { clientDisconnected(clientId); });
}

SyncServerHandlerImpl::~SyncServerHandlerImpl() = default;

// Entry point for a sync request. Exceptions thrown inside the session do not reach the caller:
// they come back as a Left with a failure, and a finished session comes back as a Right with its
// counts.
QCoro::Task<FailureOr<SyncAcceptOutcome>>
SyncServerHandlerImpl::acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                         std::optional<SyncAcceptSigning> signing) {
    // A fresh map of batch waits: nothing of an earlier session on this connection answers this one.
    (*m_pending.batchAcks)[clientId].clear();
    Session session;
    session.clientId = clientId;
    // Has to be read before the next line moves the request away.
    session.peerLabel = request.peerDeviceId.value_or(clientId);
    session.request = std::move(request);
    session.signing = std::move(signing);
    session.startedAt = m_clock->now();

    // Each path through the try block either fills result or sets failure, and a set failure is
    // turned into a result below. That is what makes the dereference at the end valid.
    std::optional<FailureOr<SyncAcceptOutcome>> result;
    std::exception_ptr failure;
    try {
        const int requested = session.request.peerSchemaVersion;
        // Only a version that is too low is refused. One above the maximum is accepted and brought
        // down to the maximum in runSession.
        if (requested < WsChangelogMessage::kMinSupportedSchemaVersion) {
            m_log->w(QStringLiteral("Sync rejected due to unsupported schema version"),
                     Json{{"clientId", clientId},
                          {"requestedSchemaVersion", requested},
                          {"minSupportedSchemaVersion", WsChangelogMessage::kMinSupportedSchemaVersion},
                          {"maxSupportedSchemaVersion", WsChangelogMessage::kMaxSupportedSchemaVersion}});
            // The reject is sent before the connection is closed, so that the client can learn the
            // reason. A failing disconnect is only logged, and the caller still gets the failure
            // about the schema version.
            const WsChangelogMessage reject = WsChangelogMessage::syncReject(m_clock->now(), requested);
            co_await send(clientId, reject.envelope());
            try {
                co_await m_channel.disconnectClient(clientId);
            } catch (...) {
                m_log->w(QStringLiteral("disconnectClient after schema reject failed"), Json{{"clientId", clientId}},
                         LogError(std::current_exception()));
            }
            result.emplace(Left(Failure(QStringLiteral("Unsupported peer schema version: %1 (supported: %2-%3)")
                                            .arg(requested)
                                            .arg(WsChangelogMessage::kMinSupportedSchemaVersion)
                                            .arg(WsChangelogMessage::kMaxSupportedSchemaVersion))));
        } else {
            SyncAcceptOutcome outcome = co_await runSession(session);
            result.emplace(Right(outcome));
        }
    } catch (const DatabaseFailure& timeout) {
        // Passed on with its own text, without the prefix and the error log that other exceptions
        // get below.
        result.emplace(Left(timeout));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = describeException(failure);
        m_log->e(QStringLiteral("Failed to accept sync request"),
                 Json{{"clientId", clientId}, {"projectId", session.request.projectId}}, LogError(failure));
        EnhancedSyncLogger::logSyncFailed(text, session.peerLabel);
        result.emplace(Left(Failure(QStringLiteral("Failed to accept sync request: ") + text)));
    }
    // Runs after success and after failure alike. Batch indexes start at 0 in each session, so a
    // wait left behind under this client id could be confused with one of the next session.
    removeClientWaits(clientId);
    co_return std::move(*result);
}

// The order of the steps matters. The accept message goes out before any batch, records go before
// the files they name, and the baseline is stored last. A read time-out, a missing batch
// acknowledgement or another exception leaves this method early, so the baseline does not move and
// the next session can cover the same records again.
QCoro::Task<SyncAcceptOutcome> SyncServerHandlerImpl::runSession(Session& session) {
    const QString& clientId = session.clientId;
    const ParsedSyncRequest& request = session.request;
    const QString& projectId = request.projectId;

    const int requested = request.peerSchemaVersion;
    // The lower of the two versions wins. With a maximum of 5, a peer asking for 7 gets 5 and a
    // peer asking for 3 gets 3. The result decides which object types the client is sent.
    const int negotiated = std::min(requested, WsChangelogMessage::kMaxSupportedSchemaVersion);
    if (requested > WsChangelogMessage::kMaxSupportedSchemaVersion) {
        m_log->i(QStringLiteral("Schema version negotiated down"),
                 Json{{"clientId", clientId},
                      {"requestedSchemaVersion", requested},
                      {"negotiatedSchemaVersion", negotiated},
                      {"maxSupportedSchemaVersion", WsChangelogMessage::kMaxSupportedSchemaVersion}});
    }
    // Both parts are optional. A peer that gave no device id has no records excluded on its
    // account, and a version without a type list is not filtered by type.
    session.filter.excludePeerId = request.peerDeviceId;
    session.filter.allowedTypes = SyncConstants::objectTypesForVersion(negotiated);
    m_log->i(QStringLiteral("Accepting sync request"), Json{{"clientId", clientId},
                                                            {"projectId", projectId},
                                                            {"peerSchema", requested},
                                                            {"negotiatedSchemaVersion", negotiated},
                                                            {"filtering", session.filter.allowedTypes.has_value()},
                                                            {"hasResumeHash", request.lastAppliedHash.has_value()}});
    EnhancedSyncLogger::logHandshakeStart(session.peerLabel, QStringLiteral("LAN-server"));

    const QString localDeviceId = m_identity->getDeviceId().value();

    const std::chrono::milliseconds readTimeout = kReadTimeout;
    QCoro::Task<qint64> ownCountRead = m_changelogs->readUnsyncedCount(projectId);
    // Unlike the logical-action count further down, this one is required. Without it the session
    // ends here, before an accept message has been sent.
    const std::optional<qint64> ownCount = co_await valueWithin(std::move(ownCountRead), *m_scheduler, readTimeout);
    if (!ownCount) {
        m_log->w(QStringLiteral("Database read timeout while getting changelog count"),
                 Json{{"projectId", projectId},
                      {"timeoutSeconds", kReadTimeout.count()},
                      {"error", "Future not completed"}});
        throw DatabaseFailure(QStringLiteral("Database read timeout: Future not completed"));
    }
    session.ownCount = *ownCount;
    // Each set-up read scans the project's records: the event loop gets a turn between them.
    co_await m_scheduler->delay(std::chrono::milliseconds(0));

    // The logical-action count is read while the vector clock is.
    QCoro::Task<std::optional<qint64>> logicalCountRead =
        logicalCountWithin(m_changelogs->getLogicalActionCount(projectId), *m_scheduler, readTimeout, m_log);
    const QStringList projectList{projectId};
    const std::map<QString, SyncVclock> clocks = co_await m_changelogs->readLocalMaxIndexVclockPerProject(projectList);
    std::optional<SyncVclock> ownVclock;
    // An empty clock is treated like a missing one. ownVclock then stays unset, which turns the
    // backfill down and sends an empty clock in the accept message.
    if (const auto found = clocks.find(projectId); found != clocks.end() && !found->second.empty()) {
        ownVclock = found->second;
    }
    // Needs all three: the peer asked for it, this device has a clock for the project, and the
    // peer sent its own. A peer that asks but sends no clock is told false in the accept message
    // and gets the regular stream only.
    session.backfillAccepted = request.vclockBackfill && ownVclock && request.peerVclock;
    session.backfillPlan =
        SyncServerVclockBackfill::plan(request.peerDeviceId, ownVclock, request.peerVclock, session.backfillAccepted);
    co_await m_scheduler->delay(std::chrono::milliseconds(0));
    const std::optional<qint64> logicalCount = co_await std::move(logicalCountRead);

    WsChangelogMessage::SyncAcceptFields fields;
    fields.deviceId = localDeviceId;
    fields.changelogCount = session.ownCount;
    fields.negotiatedSchemaVersion = negotiated;
    fields.vclock = ownVclock.value_or(SyncVclock{});
    fields.vclockBackfillAccepted = session.backfillAccepted;
    fields.logicalActionCount = logicalCount;
    // A signed session uses the id that came with the signing data; otherwise the peer's own
    // session id is sent back to it.
    if (session.signing) {
        fields.sessionId = session.signing->sessionId;
    } else {
        fields.sessionId = request.peerSessionId;
    }
    WsChangelogMessage accept = WsChangelogMessage::syncAccept(m_clock->now(), fields);
    // Signing comes after all fields are filled in, and the signed message replaces the unsigned
    // one before the send.
    if (session.signing) {
        accept = accept.signedWith(session.signing->pairKey);
    }
    co_await send(clientId, accept.envelope());

    // Where to start: after the record the client last applied, else from its baseline.
    session.effectiveSince = request.lastSyncedAt;
    if (request.lastAppliedHash) {
        const QString hash = *request.lastAppliedHash;
        const std::optional<ChangelogEntry> anchor = co_await m_changelogs->getEntryByHash(projectId, hash);
        if (anchor) {
            m_log->i(QStringLiteral("Resume cursor found, continuing from hash"),
                     Json{{"clientId", clientId},
                          {"resumeHash", hash},
                          {"anchorCreatedAt", anchor->createdAt.toUtc().toIso8601String()}});
            session.useResumeCursor = true;
        } else {
            // The client's position cannot be placed in this project's records, so its
            // lastSyncedAt is not relied on either and only logged. Starting at time zero offers
            // each record that passes the filter; the vector-clock filter can still drop those the
            // client already holds.
            const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0, true);
            m_log->w(QStringLiteral("Resume hash not found, forcing full resync from epoch cursor"),
                     Json{{"clientId", clientId},
                          {"resumeHash", hash},
                          {"fallbackToTime", request.lastSyncedAt.toIso8601String()},
                          {"fallbackToEpoch", epoch.toIso8601String()}});
            session.effectiveSince = epoch;
            session.forcedFullResync = true;
        }
    }
    if (!session.useResumeCursor && request.peerDeviceId) {
        const std::optional<SyncBaselineCursor> stored =
            m_pins->getPeerOrProjectBaselineCursor(projectId, *request.peerDeviceId);
        // The stored cursor counts only if it marks the same instant as the start time. With a
        // start of 10:00 and a stored cursor of 10:00, device A, index 7, the read gets A and 7 as
        // well. A stored cursor of 10:05 is ignored, since its origin and index belong to another
        // position, and the read starts by time alone.
        if (stored && stored->timelineTs.isAtSameMomentAs(session.effectiveSince)) {
            session.sinceCursor = stored;
        }
    }

    // The count must start from the same position as the fetches that follow, by hash or by time,
    // or the total told to the client would describe a different set of records.
    if (session.useResumeCursor) {
        session.total =
            co_await m_changelogs->getChangelogsCountAfterHash(projectId, *request.lastAppliedHash, session.filter);
    } else {
        const std::optional<QString> sinceOrigin =
            session.sinceCursor ? std::optional<QString>(session.sinceCursor->originDeviceId) : std::nullopt;
        const std::optional<qint64> sinceIndex =
            session.sinceCursor ? std::optional<qint64>(session.sinceCursor->localIndex) : std::nullopt;
        session.total = co_await m_changelogs->getChangelogsCount(projectId, session.effectiveSince, sinceOrigin,
                                                                  sinceIndex, session.filter);
    }
    co_await m_scheduler->delay(std::chrono::milliseconds(0));
    m_log->i(QStringLiteral("Batch transfer started"), Json{{"total", session.total},
                                                            {"batchSize", kBatchSize},
                                                            {"useResumeCursor", session.useResumeCursor},
                                                            {"forcedFullResync", session.forcedFullResync}});

    // An existing but empty set is the signal for streamBatchesWithAck to record keys, so it has
    // to be created before streaming. With nothing planned the set stays absent and no keys are
    // held in memory.
    if (!session.backfillPlan.empty()) {
        session.sentKeys.emplace();
    }
    StreamResult streamed = co_await streamBatchesWithAck(session);

    std::optional<qint64> backfilled;
    // Depends on acceptance, not on the plan being non-empty. The completion message can then tell
    // a backfill that was turned down, which has no count, from one that was accepted, which
    // always has one.
    if (session.backfillAccepted) {
        backfilled = co_await streamVclockBackfill(session, streamed);
    }

    // Repair only files this project's records name: a client must not pull another project's files.
    QStringList images = streamed.imageIds;
    QStringList attachments = streamed.attachmentIds;
    if (!request.requestedImageIds.isEmpty() || !request.requestedAttachmentIds.isEmpty()) {
        m_log->i(QStringLiteral("Honouring peer file-repair request"),
                 Json{{"clientId", clientId},
                      {"requestedImages", request.requestedImageIds.size()},
                      {"requestedAttachments", request.requestedAttachmentIds.size()}});
        const QStringList repairImages = co_await repairIds(projectId, kImageType, request.requestedImageIds);
        const QStringList repairAttachments =
            co_await repairIds(projectId, kAttachmentType, request.requestedAttachmentIds);
        // The streamed ids seed the seen sets, so a repair request for a file already chosen adds
        // nothing. Ids are added to the copied lists only; streamed.imageIds, which the closing
        // log counts, stays as the record phases left it.
        for (const QString& id : repairImages) {
            addOnce(images, streamed.imageSeen, id);
        }
        for (const QString& id : repairAttachments) {
            addOnce(attachments, streamed.attachmentSeen, id);
        }
    }

    const FileTransferResult imageResult = co_await m_fileOperations->sendImageFiles(clientId, images);
    const FileTransferResult attachmentResult = co_await m_fileOperations->sendAttachmentFiles(clientId, attachments);
    // File trouble does not fail the session. One unacknowledged file or an aborted phase sets
    // this flag, and the completion message carries it to the client.
    const bool fileErrors = imageResult.filesAckTimedOut >= 1 || imageResult.abortReason.has_value() ||
                            attachmentResult.filesAckTimedOut >= 1 || attachmentResult.abortReason.has_value();
    // The reported total is the regular count plus the backfill: 120 and 5 give 125, and 120
    // without a backfill stays 120.
    const WsChangelogMessage complete = WsChangelogMessage::serverSyncComplete(
        m_clock->now(), session.total + backfilled.value_or(0), fileErrors, backfilled);
    co_await send(clientId, complete.envelope());

    // The position comes from the regular stream alone. The backfill sends records by origin and
    // index, outside the timeline order, and so does not touch lastSentCursor or
    // lastSentEntryCreatedAt.
    co_await SyncBaselineHelper::updateAfterSend(m_clock, request.lastSyncedAt, streamed.lastSentEntryCreatedAt,
                                                 request.peerDeviceId, projectId, m_pins, streamed.lastSentCursor);

    // The difference is counted in microseconds, and the integer division drops the rest: 2500999
    // becomes 2500.
    const qint64 durationMs = m_clock->now().difference(session.startedAt).count() / 1000;
    m_log->i(QStringLiteral("Sync completed (server)"), Json{{"clientId", clientId},
                                                             {"projectId", projectId},
                                                             {"peerDeviceId", serverTextOrNull(request.peerDeviceId)},
                                                             {"totalSent", session.total},
                                                             {"imagesSent", streamed.imageIds.size()},
                                                             {"durationMs", durationMs}});
    EnhancedSyncLogger::logSyncComplete(session.peerLabel, imageResult.bytesAcked + attachmentResult.bytesAcked,
                                        durationMs, imageResult.filesAcked + attachmentResult.filesAcked,
                                        session.total);
    // Carries the regular total only; backfilled records are not added here as they are in the
    // completion message.
    co_return SyncAcceptOutcome{session.ownCount, session.total};
}

// Reads a page, drops what the peer's vector clock covers, sends the rest and waits for the
// acknowledgement before reading on. An exception from a send or a wait ends the stream and
// discards the result, including the file ids gathered so far.
QCoro::Task<SyncServerHandlerImpl::StreamResult> SyncServerHandlerImpl::streamBatchesWithAck(Session& session) {
    StreamResult result;
    SyncBatchCursor cursor;
    qint64 vclockSkipped = 0;
    const QString sinceIso = session.effectiveSince.toUtc().toIso8601String();
    const Json sinceOrigin = session.sinceCursor ? Json(session.sinceCursor->originDeviceId) : Json();
    const Json sinceIndex = session.sinceCursor ? Json(session.sinceCursor->localIndex) : Json();
    while (true) {
        QString strategy;
        // The position is empty on the first round and afterwards marks the last record fetched,
        // so each page starts where the previous one ended.
        const QList<ChangelogEntry> fetched =
            co_await fetchBatch(session, cursor.batchIndex, cursor.lastTimelineCursor(), strategy);
        const QList<ChangelogEntry> kept = VclockDeltaFilter::filter(fetched, session.request.peerVclock);
        m_log->d(QStringLiteral("Server batch fetch result"),
                 Json{{"clientId", session.clientId},
                      {"batchIndex", cursor.batchIndex},
                      {"returnedCount", fetched.size()},
                      {"vclockFilteredCount", kept.size()},
                      {"cursorStrategy", strategy},
                      {"cursorCreatedAt", serverIsoOrNull(cursor.cursorCreatedAt)},
                      {"cursorOriginDeviceId", serverTextOrNull(cursor.lastOriginDeviceId)},
                      {"cursorLocalIndex", cursor.lastLocalIndex ? Json(*cursor.lastLocalIndex) : Json()},
                      {"sinceIso", sinceIso},
                      {"sinceCursorOriginDeviceId", sinceOrigin},
                      {"sinceCursorLocalIndex", sinceIndex},
                      {"expectedTotalCount", session.total},
                      {"sentSoFar", cursor.sentSoFar}});
        vclockSkipped += fetched.size() - kept.size();
        // Tests the fetched page, not the filtered one: a page the client already holds in full is
        // empty after filtering, yet more records may follow it. The expected total does not end
        // the loop either. Pages of 100, 100, 50 and 0 records mean four reads and at most three
        // batches.
        if (fetched.isEmpty()) {
            break;
        }
        // A page that was filtered out completely is not sent, but its index is still used up. If
        // page 1 of pages 0 to 2 is dropped, the client receives batches 0 and 2, so it must not
        // expect unbroken numbers.
        if (!kept.isEmpty()) {
            // Takes the kept records only, so the files of records the client already has are not
            // queued again.
            result.collectFiles(kept);
            co_await sendBatchAndAwaitAck(session.clientId, cursor.batchIndex, kept, session.total);
            if (session.sentKeys) {
                for (const ChangelogEntry& entry : kept) {
                    session.sentKeys->insert(SyncServerVclockBackfill::keyOf(entry));
                }
            }
        }
        // Over the whole fetch, kept or not: the client holds what the filter dropped.
        cursor.advance(fetched);
        // Must grow even when nothing was sent. fetchBatch reads by hash while the index is 0, so
        // an index stuck there would fetch the same first page of a resumed session over and over.
        ++cursor.batchIndex;
    }
    m_log->i(QStringLiteral("Server streaming finished"),
             Json{{"clientId", session.clientId},
                  {"batchesSent", cursor.batchIndex},
                  {"sentSoFar", cursor.sentSoFar},
                  {"vclockSkipped", vclockSkipped},
                  {"expectedTotalCount", session.total},
                  {"imageIdsCollected", result.imageIds.size()},
                  {"exitReason", "empty_batch"},
                  {"useResumeCursor", session.useResumeCursor},
                  {"sinceIso", sinceIso},
                  {"sinceCursorOriginDeviceId", sinceOrigin},
                  {"sinceCursorLocalIndex", sinceIndex},
                  {"lastOriginDeviceId", serverTextOrNull(cursor.lastOriginDeviceId)},
                  {"lastLocalIndex", cursor.lastLocalIndex ? Json(*cursor.lastLocalIndex) : Json()},
                  {"shortfall", session.total - cursor.sentSoFar}});
    // Marks the last record fetched, even if the filter kept it from being sent, because the
    // client holds that record already.
    result.lastSentCursor = cursor.lastTimelineCursor();
    result.lastSentEntryCreatedAt = cursor.cursorCreatedAt;
    result.nextBatchIndex = cursor.batchIndex;
    co_return result;
}

// Chooses one of three ways to read the next page and reports the choice through strategy for the
// log. The session and strategy are references held across a suspension, so the caller has to keep
// both alive until the task is done, as streamBatchesWithAck does by awaiting it at once.
QCoro::Task<QList<ChangelogEntry>> SyncServerHandlerImpl::fetchBatch(const Session& session, qint64 batchIndex,
                                                                     std::optional<SyncBaselineCursor> position,
                                                                     QString& strategy) {
    const QString& projectId = session.request.projectId;
    // The first page of a resumed session has no position yet, only the hash of the record the
    // client last applied.
    if (session.useResumeCursor && batchIndex == 0) {
        strategy = QStringLiteral("hash");
        QList<ChangelogEntry> page =
            co_await m_changelogs->getChangelogsAfterHash(projectId, *session.request.lastAppliedHash, session.filter);
        co_return page;
    }
    // Later pages go on from the last fetched record by time, origin and index together. Time
    // alone could not tell apart records created at the same instant.
    if (session.useResumeCursor && position) {
        strategy = QStringLiteral("compound_resume");
        QList<ChangelogEntry> page = co_await m_changelogs->getChangelogsAfterCursor(
            projectId, position->timelineTs, position->originDeviceId, position->localIndex, session.filter);
        co_return page;
    }
    // This read carries two bounds: the since values hold the fixed start of the session, and the
    // after values move with each page. On the first page the after values are all empty.
    strategy = QStringLiteral("time_based");
    const std::optional<QString> sinceOrigin =
        session.sinceCursor ? std::optional<QString>(session.sinceCursor->originDeviceId) : std::nullopt;
    const std::optional<qint64> sinceIndex =
        session.sinceCursor ? std::optional<qint64>(session.sinceCursor->localIndex) : std::nullopt;
    // The three after values come from one position and are either all present or all absent.
    const std::optional<DateTime> afterTime = position ? std::optional<DateTime>(position->timelineTs) : std::nullopt;
    const std::optional<QString> afterOrigin =
        position ? std::optional<QString>(position->originDeviceId) : std::nullopt;
    const std::optional<qint64> afterIndex = position ? std::optional<qint64>(position->localIndex) : std::nullopt;
    QList<ChangelogEntry> page = co_await m_changelogs->getChangelogsSince(
        projectId, session.effectiveSince, sinceOrigin, sinceIndex, afterTime, afterOrigin, afterIndex, session.filter);
    co_return page;
}

// Sends one batch and returns only when the client has acknowledged it; otherwise it throws. The
// parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<void> SyncServerHandlerImpl::sendBatchAndAwaitAck(QString clientId, qint64 batchIndex,
                                                              QList<ChangelogEntry> entries, qint64 total) {
    // Registered before the send, so an answer however quick finds its slot.
    auto slot = m_acks.registerPendingAck<qint64, qint64>(batchIndex, clientId, *m_pending.batchAcks);
    Json changelogs = Json::array();
    for (const ChangelogEntry& entry : entries) {
        changelogs.push_back(SyncChangelogMapper::toMap(entry));
    }
    const WsChangelogMessage frame =
        WsChangelogMessage::batchChangelog(m_clock->now(), batchIndex, entries.size(), total, changelogs);
    co_await send(clientId, frame.envelope());
    // Has to follow the registration, as only a registered wait can be failed.
    failWaitsOfGoneClient(clientId);
    m_log->d(QStringLiteral("Batch sent"), Json{{"batchIndex", batchIndex}, {"batchSize", entries.size()}});

    // Read again for each batch, so a changed setting applies from the next batch on.
    const std::chrono::milliseconds timeout = SyncRuntimeConfig::instance().batchAckTimeout();
    Json timeoutData = Json{{"batchIndex", batchIndex}};
    std::exception_ptr timeoutError =
        std::make_exception_ptr(SyncTransferException(QStringLiteral("Batch ACK timeout"), SyncErrorCode::timeout));
    const QString timeoutMessage = QStringLiteral("Batch ACK timeout");
    // Only the presence of an answer counts here; the number the client reports is not compared
    // with the batch size.
    const std::optional<qint64> applied = co_await m_acks.waitForAck<qint64, qint64>(
        batchIndex, clientId, slot, m_pending.batchAcks, timeout, std::move(timeoutData), timeoutError, timeoutMessage);
    if (!applied) {
        // Never sent again: the session ends here.
        throw SyncTransferException(QStringLiteral("Batch ACK timeout"), SyncErrorCode::timeout);
    }
}

// Sends records the peer's clock shows as missing, origin by origin, through the same batch and
// acknowledgement path as the regular stream. Records already streamed in this session are passed
// in by key so that they are not sent twice. Returns the number sent, which runSession adds to the
// total.
QCoro::Task<qint64> SyncServerHandlerImpl::streamVclockBackfill(Session& session, StreamResult& streamed) {
    const QString projectId = session.request.projectId;
    const std::optional<QStringList> types = session.filter.allowedTypes;
    auto changelogs = m_changelogs;
    // The reader applies the negotiated type list here too, so the backfill cannot bring in object
    // types the client's version does not include. Its captures are copies and do not depend on
    // the session object.
    SyncServerVclockBackfill backfill([changelogs, projectId, types](QString origin, qint64 after, int limit) {
        return changelogs->getChangelogsByOriginAfterLocalIndex(projectId, origin, after, limit, types);
    });
    qint64 backfilledCount = 0;
    qint64 nextIndex = streamed.nextBatchIndex;
    const QString clientId = session.clientId;
    const qint64 total = session.total;
    // Captures locals of this coroutine by reference. They stay valid because the stream is
    // awaited before this method returns, so the handler must not be kept beyond that.
    auto handler = [this, &streamed, &backfilledCount, &nextIndex, clientId,
                    total](QList<ChangelogEntry> entries) -> QCoro::Task<void> {
        streamed.collectFiles(entries);
        // Raised before the send, so the announced total includes the batch it travels with. After
        // a regular total of 120, backfill batches of 50 and 20 records announce 170 and 190.
        backfilledCount += entries.size();
        const qint64 index = nextIndex++;
        co_await sendBatchAndAwaitAck(clientId, index, std::move(entries), total + backfilledCount);
    };
    // Without a plan no keys were recorded, and an empty set stands in for them.
    QSet<QString> alreadySent = session.sentKeys.value_or(QSet<QString>{});
    const VclockBackfillResult result = co_await backfill.stream(std::move(alreadySent), session.backfillPlan, handler);
    streamed.nextBatchIndex = nextIndex;
    Json origins = Json::object();
    for (const auto& [origin, after] : session.backfillPlan) {
        origins[origin.toStdString()] = after;
    }
    m_log->i(QStringLiteral("Server vclock backfill finished"), Json{{"clientId", clientId},
                                                                     {"projectId", projectId},
                                                                     {"origins", origins},
                                                                     {"sent", result.sent},
                                                                     {"capped", result.capped}});
    co_return result.sent;
}

// Reduces the requested ids to those that change records of this project name for the given type.
// The order of the request is kept, and duplicates remain until addOnce removes them in
// runSession.
QCoro::Task<QStringList> SyncServerHandlerImpl::repairIds(QString projectId, QString objectType,
                                                          QStringList requested) {
    if (requested.isEmpty()) {
        co_return QStringList{};
    }
    const QSet<QString> named = co_await m_changelogs->getObjectIdsNamedInProject(projectId, objectType, requested);
    QStringList allowed;
    qsizetype refused = 0;
    // With a, b and c requested and only a and c named, the result is a, c and one refusal is
    // counted. The log gives the number of refused ids, not the ids.
    for (const QString& id : requested) {
        if (named.contains(id)) {
            allowed.append(id);
        } else {
            ++refused;
        }
    }
    if (refused > 0) {
        m_log->w(QStringLiteral("File-repair ids not named by the project's change records were refused"),
                 Json{{"projectId", projectId}, {"objectType", objectType}, {"refused", refused}});
    }
    co_return allowed;
}

// Called by the file sender through its channel, once a file needs confirming. The acknowledgement
// carries no data, hence Unit, and the result only says whether one came; a wait that ends without
// an answer gives false.
QCoro::Task<bool> SyncServerHandlerImpl::awaitFileAck(QString clientId, QString fileId,
                                                      std::chrono::milliseconds timeout) {
    auto slot = m_acks.registerPendingAck<QString, Unit>(fileId, clientId, *m_pending.fileAcks);
    failWaitsOfGoneClient(clientId);
    Json timeoutData = Json{{"fileId", fileId}};
    std::exception_ptr timeoutError = std::make_exception_ptr(
        SyncTransferException(QStringLiteral("File transfer ACK timeout"), SyncErrorCode::timeout));
    const QString timeoutMessage = QStringLiteral("File ACK timeout (server)");
    const std::optional<Unit> acked = co_await m_acks.waitForAck<QString, Unit>(
        fileId, clientId, slot, m_pending.fileAcks, timeout, std::move(timeoutData), timeoutError, timeoutMessage);
    co_return acked.has_value();
}

// Waits for the client to name the chunk to start from. An empty result means that no answer came,
// which differs from 0, a real answer.
QCoro::Task<std::optional<qint64>> SyncServerHandlerImpl::awaitFileResume(QString clientId, QString fileId,
                                                                          std::chrono::milliseconds timeout) {
    auto slot = m_acks.registerPendingAck<QString, qint64>(fileId, clientId, *m_pending.fileResumes);
    failWaitsOfGoneClient(clientId);
    Json timeoutData = Json{{"fileId", fileId}};
    std::exception_ptr timeoutError =
        std::make_exception_ptr(SyncTransferException(QStringLiteral("File resume timeout"), SyncErrorCode::timeout));
    const QString timeoutMessage = QStringLiteral("File resume timeout (server)");
    const std::optional<qint64> chunk = co_await m_acks.waitForAck<QString, qint64>(
        fileId, clientId, slot, m_pending.fileResumes, timeout, std::move(timeoutData), timeoutError, timeoutMessage);
    co_return chunk;
}

QCoro::Task<void> SyncServerHandlerImpl::send(QString clientId, WsMessage message) {
    co_await m_channel.sendToClient(std::move(clientId), std::move(message));
}

// Hands a client's answer to the coroutine waiting in sendBatchAndAwaitAck. Client id and batch
// index together pick the wait, since several clients can use the same index. The result of the
// lookup is returned to the caller.
bool SyncServerHandlerImpl::deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) {
    return m_acks.deliver<qint64, qint64>(clientId, batchIndex, applied, *m_pending.batchAcks,
                                          QStringLiteral("batch_ack"));
}

bool SyncServerHandlerImpl::deliverFileAck(const QString& clientId, const QString& fileId) {
    return m_acks.deliver<QString, Unit>(clientId, fileId, Unit{}, *m_pending.fileAcks, QStringLiteral("file_ack"));
}

// The chunk index given here becomes the return value of awaitFileResume.
bool SyncServerHandlerImpl::deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) {
    return m_acks.deliver<QString, qint64>(clientId, fileId, fromChunkIndex, *m_pending.fileResumes,
                                           QStringLiteral("file_resume"));
}

// Fails the client's batch, file and resume waits with a connection error, so that a session does
// not sit out its time-outs for a peer that has left. It is reached from the disconnect event and
// from failWaitsOfGoneClient, so it can run more than once for one client. The state tracker is
// optional and may be null.
void SyncServerHandlerImpl::clientDisconnected(const QString& clientId) {
    const std::exception_ptr lost = std::make_exception_ptr(
        SyncConnectionException(QStringLiteral("Peer disconnected before ACK"), SyncErrorCode::connectionLost));
    const int failed = m_acks.failAllForClient(clientId, lost, *m_pending.batchAcks) +
                       m_acks.failAllForClient(clientId, lost, *m_pending.fileAcks) +
                       m_acks.failAllForClient(clientId, lost, *m_pending.fileResumes);
    if (m_clients) {
        m_clients->forgetClient(clientId);
    }
    if (failed > 0) {
        m_log->i(QStringLiteral("Client disconnected while the server waited for its answers"),
                 Json{{"clientId", clientId}, {"waitsFailed", failed}});
    }
}

// Called right after a wait is registered. A channel without a connection check skips the test,
// and the wait then relies on the disconnect event or its time-out.
void SyncServerHandlerImpl::failWaitsOfGoneClient(const QString& clientId) {
    // Its disconnect may have been handled before this wait was registered: nothing would fail the wait
    // then, and it would hold the session until its time-out (or for ever, once timers stop at quit).
    if (m_channel.isClientConnected && !m_channel.isClientConnected(clientId)) {
        clientDisconnected(clientId);
    }
}

// Clears up after a finished session. Unlike clientDisconnected it hands no error to the waits and
// leaves the client's tracked state in place.
void SyncServerHandlerImpl::removeClientWaits(const QString& clientId) {
    SyncPendingAckOrchestrator::removeClient(clientId, *m_pending.batchAcks);
    SyncPendingAckOrchestrator::removeClient(clientId, *m_pending.fileAcks);
    SyncPendingAckOrchestrator::removeClient(clientId, *m_pending.fileResumes);
}

// Builds the handler's channel on top of the WebSocket server. The functions hold the server
// weakly, so the channel does not keep it alive; once it is gone, sends and disconnects finish
// quietly without an error. The pointer passed in must not be null, because the disconnect stream
// is taken from it directly.
SyncServerChannel serverChannelOf(const std::shared_ptr<WebSocketServerService>& server) {
    const std::weak_ptr<WebSocketServerService> weak = server;
    SyncServerChannel channel;
    channel.sendToClient = [weak](QString clientId, WsMessage message) -> QCoro::Task<void> {
        // The locked pointer stays in the coroutine's frame across the co_await, so the server
        // cannot be destroyed in the middle of the send.
        if (const auto alive = weak.lock()) {
            co_await alive->sendToClient(std::move(clientId), std::move(message));
        }
    };
    channel.sendRawJsonToClient = [weak](QString clientId, QString json) -> QCoro::Task<void> {
        if (const auto alive = weak.lock()) {
            co_await alive->sendRawJsonToClient(std::move(clientId), std::move(json));
        }
    };
    channel.disconnectClient = [weak](QString clientId) -> QCoro::Task<void> {
        if (const auto alive = weak.lock()) {
            co_await alive->disconnectClient(std::move(clientId));
        }
    };
    channel.isClientConnected = [weak](const QString& clientId) {
        const auto alive = weak.lock();
        // A server that no longer exists counts as not connected. As its sends raise no error,
        // this answer is what lets failWaitsOfGoneClient end a wait that nobody could answer.
        return alive && alive->isClientConnected(clientId);
    };
    channel.clientDisconnected = server->clientDisconnected();
    return channel;
}

} // namespace tovrin
