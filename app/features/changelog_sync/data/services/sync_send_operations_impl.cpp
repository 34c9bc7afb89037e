/*
 * Sends one peer the change records it is due, page by page, then the files those records name,
 * then a closing message, and last moves the baseline. Each page passes through a resend layer and
 * a send-and-wait layer down to the wait for an acknowledgement, and the count the peer applied
 * comes back the same way. One batch at a time is in flight, because the next page is read only
 * after the current one is answered. A timeout is told from other failures by its error code:
 * batches are resent and file phases are passed over, while other errors end the run before the
 * baseline moves.
 */
#include "features/changelog_sync/data/services/sync_send_operations_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/sync_object_type_diagnostics.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/data/network/socket_helper.h"
#include "features/changelog_sync/data/services/sync_baseline_helper.h"
#include "features/changelog_sync/domain/constants/sync_constants.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"
#include "features/changelog_sync/domain/vclock/vclock_delta_filter.h"

#include <QSet>
#include <QWebSocket>

namespace tovrin {

namespace {

using SendDiagnostics = SyncObjectTypeDiagnostics;

// Pin and pairing messages can arrive on the same connection without answering anything sent here,
// so waitForAck has to pass over them instead of taking one for the answer to a batch.
bool sendIsForeignBroadcast(const QString& type) {
    return type == QLatin1String(ws_type::pinChanged) || type == QLatin1String(ws_type::pairRequest) ||
           type == QLatin1String(ws_type::pairResponse) || type == QLatin1String(ws_type::pairRevoked);
}

} // namespace

// clock and wallClock are copied into the members first and moved only into m_fileTransfers.
// Members are initialized in declaration order, so m_fileTransfers has to stay declared last:
// placed earlier, it would leave the copies empty and read m_log before it is set.
SyncSendOperationsImpl::SyncSendOperationsImpl(std::shared_ptr<ChangelogDatasource> datasource,
                                               std::shared_ptr<PinnedDeviceStorage> store,
                                               std::shared_ptr<SyncFileTransferService> files,
                                               std::shared_ptr<Clock> clock, std::shared_ptr<WallClock> wallClock,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<CategorizedLogger> log)
    : m_datasource(std::move(datasource)), m_store(std::move(store)), m_clock(clock), m_wallClock(wallClock),
      m_log(log ? log : AppLogger::sync()),
      m_fileTransfers(std::move(files), std::move(clock), std::move(wallClock), std::move(scheduler), m_log) {}

// The QPointer turns null when the socket is destroyed, which can happen while a coroutine is
// suspended, so it is tested at each write and not once per run.
void SyncSendOperationsImpl::sendFrame(const QPointer<QWebSocket>& socket, const WsChangelogMessage& frame) {
    if (!socket) {
        throw SyncConnectionException(QStringLiteral("Cannot write to socket: the socket is gone"),
                                      SyncErrorCode::connectionLost);
    }
    SocketHelper::safeAdd(*socket, frame.toJson());
}

QCoro::Task<WsChangelogMessage> SyncSendOperationsImpl::waitForAck(FrameQueue* frames, QString expectedType,
                                                                   std::chrono::milliseconds timeout,
                                                                   QString logContext,
                                                                   std::optional<qint64> expectedBatchIndex) {
    // Taken once, outside the loop, so skipped frames do not extend the wait: with a timeout of 45
    // s, a broadcast skipped after 40 s leaves 5 s for the real answer.
    const DateTime deadline = m_wallClock->now().add(timeout);
    for (;;) {
        std::optional<WsChangelogMessage> frame;
        bool closed = false;
        try {
            frame = co_await frames->next(deadline, FrameExpectation::any());
        } catch (const SyncConnectionException&) {
            closed = true;
        }
        if (closed) {
            // The lost connection is reported as transferFailed, which sendBatchWithAckRetry does
            // not resend for, unlike the timeout code used below.
            throw SyncTransferException(QStringLiteral("Connection closed awaiting ACK for ") + logContext,
                                        SyncErrorCode::transferFailed);
        }
        // An empty result without an exception means that the deadline passed.
        if (!frame) {
            const QString text = QStringLiteral("ACK timeout for ") + logContext;
            m_log->w(text);
            throw SyncTransferException(text, SyncErrorCode::timeout);
        }
        if (sendIsForeignBroadcast(frame->type())) {
            m_log->d(QStringLiteral("Skipping foreign broadcast on sync iterator"),
                     Json{{"expectedType", expectedType}, {"gotType", frame->type()}, {"logContext", logContext}});
            continue;
        }
        // Without an expected index, or with a frame of another type, the frame goes back unjudged
        // and the caller decides whether the type fits; expectedType is used only in the log.
        if (!expectedBatchIndex || frame->type() != QLatin1String(ws_type::batchAck)) {
            co_return *frame;
        }
        const Json* payload = frame->payload();
        // The default iterator stands in when there is no payload and is not read then, because
        // the condition below tests the payload first.
        const auto index = payload != nullptr ? payload->find("batchIndex") : Json::const_iterator();
        // An acknowledgement with no readable index cannot be shown to be stale and is accepted.
        // Otherwise the index must match: if batch 3 was resent and acknowledged twice, the second
        // answer arrives while batch 4 is awaited, is skipped, and the loop goes on to the answer
        // for 4.
        if (payload == nullptr || index == payload->end() || !index->is_number_integer() ||
            index->get<qint64>() == *expectedBatchIndex) {
            co_return *frame;
        }
        m_log->w(QStringLiteral("Skipping stale/duplicate batch_ack"), Json{{"expectedBatchIndex", *expectedBatchIndex},
                                                                            {"gotBatchIndex", index->get<qint64>()},
                                                                            {"logContext", logContext}});
    }
}

QCoro::Task<qint64> SyncSendOperationsImpl::sendBatchAndWaitForAck(QPointer<QWebSocket> socket, FrameQueue* frames,
                                                                   qint64 batchIndex, Json maps, qint64 batchSize,
                                                                   qint64 total) {
    // Each attempt gets a new timestamp, while the batch index stays the same across resends, so a
    // late answer to an earlier attempt still matches.
    const DateTime stamp = m_clock->now();
    sendFrame(socket, WsChangelogMessage::batchChangelog(stamp, batchIndex, batchSize, total, maps));
    m_log->d(QStringLiteral("Batch sent"), Json{{"batchIndex", batchIndex},
                                                {"batchSize", batchSize},
                                                {"batchMessageTimestamp", stamp.toUtc().toIso8601String()}});
    const WsChangelogMessage answer = co_await waitForAck(frames, QString::fromLatin1(ws_type::batchAck), kAckTimeout,
                                                          QStringLiteral("batch %1").arg(batchIndex), batchIndex);
    // waitForAck returns any other frame that is not a broadcast, an error message for instance,
    // so the type has to be checked here before the payload is read as an acknowledgement.
    if (answer.type() != QLatin1String(ws_type::batchAck)) {
        throw SyncTransferException(QStringLiteral("Expected batch_ack, got ") + answer.type(),
                                    SyncErrorCode::transferFailed);
    }
    const Json* payload = answer.payload();
    // An acknowledgement that does not say how many records were applied counts as the whole
    // batch: for 100 records sent, a missing or null "applied" gives 100, while an "applied" of 37
    // gives 37.
    qint64 applied = batchSize;
    if (payload != nullptr) {
        const auto found = payload->find("applied");
        if (found != payload->end() && !found->is_null()) {
            if (!found->is_number_integer()) {
                throw SyncTransferException(QStringLiteral("batch_ack \"applied\" is not an integer"),
                                            SyncErrorCode::transferFailed);
            }
            applied = found->get<qint64>();
        }
    }
    m_log->d(QStringLiteral("Batch ACK received"), Json{{"batchIndex", batchIndex}, {"applied", applied}});
    co_return applied;
}

QCoro::Task<qint64> SyncSendOperationsImpl::sendBatchWithAckRetry(QPointer<QWebSocket> socket, FrameQueue* frames,
                                                                  qint64 batchIndex, Json maps, qint64 batchSize,
                                                                  qint64 total) {
    for (int resends = 0;; ++resends) {
        bool timedOut = false;
        try {
            // maps is copied into each attempt, because a resend needs the same records whole.
            co_return co_await sendBatchAndWaitForAck(socket, frames, batchIndex, maps, batchSize, total);
        } catch (const SyncTransferException& error) {
            const bool open = socket && socket->state() == QAbstractSocket::ConnectedState;
            // resends counts from 0, so a batch goes out at most four times, once plus
            // kMaxResends, and the fourth timeout is passed on. Resending needs a connected
            // socket; on a closed one another attempt could only fail.
            if (error.code() != SyncErrorCode::timeout || resends >= kMaxResends || !open) {
                throw;
            }
            // Only noted here, as C++ forbids co_await inside a catch handler: the next attempt
            // has to start after the handler is left.
            timedOut = true;
        }
        if (timedOut) {
            m_log->w(QStringLiteral("Batch ACK timed out — retrying same batch (socket still open)"),
                     Json{{"batchIndex", batchIndex}, {"attempt", resends + 1}, {"maxRetries", kMaxResends}});
        }
    }
}

// The arguments are taken by value, so the coroutine keeps its own copies across suspensions.
// frames is a raw pointer and must outlive the run, since the same queue delivers the batch
// acknowledgements and serves the file phases.
QCoro::Task<SyncSendResult>
SyncSendOperationsImpl::sendOurChangelogsToPeer(PhaseProgress phaseProgress, BatchProgress batchProgress,
                                                QString peerDeviceId, int peerSchemaVersion,
                                                std::optional<SyncVclock> peerVclock, QString projectId,
                                                QPointer<QWebSocket> socket, FrameQueue* frames, DateTime runStart) {
    constexpr int kMin = WsChangelogMessage::kMinSupportedSchemaVersion;
    constexpr int kMax = WsChangelogMessage::kMaxSupportedSchemaVersion;
    if (peerSchemaVersion < kMin) {
        m_log->w(QStringLiteral("Sync rejected due to unsupported schema version"),
                 Json{{"peerDeviceId", peerDeviceId},
                      {"requestedSchemaVersion", peerSchemaVersion},
                      {"minSupportedSchemaVersion", kMin},
                      {"maxSupportedSchemaVersion", kMax}});
        throw SyncProtocolException(QStringLiteral("Unsupported peer schema version: %1. Supported range: %2-%3.")
                                        .arg(peerSchemaVersion)
                                        .arg(kMin)
                                        .arg(kMax),
                                    SyncErrorCode::schemaMismatch);
    }
    // A newer peer is not refused but served at this side's highest version: kMax + 1 becomes
    // kMax, while kMin stays kMin. The result decides which object types the filter lets through.
    const int schemaVersion = std::min(peerSchemaVersion, kMax);
    if (schemaVersion != peerSchemaVersion) {
        m_log->i(QStringLiteral("Schema version negotiated down"), Json{{"peerDeviceId", peerDeviceId},
                                                                        {"requestedSchemaVersion", peerSchemaVersion},
                                                                        {"negotiatedSchemaVersion", schemaVersion},
                                                                        {"maxSupportedSchemaVersion", kMax}});
    }
    // The count and each page query get this same filter, baseline and baseline cursor, so that
    // the total and the pages describe the same set of records.
    ChangelogFilter filter{peerDeviceId, SyncConstants::objectTypesForVersion(schemaVersion)};
    const DateTime baseline = co_await m_store->getOrCreateSyncBaseline(projectId, peerDeviceId);
    const std::optional<SyncBaselineCursor> baselineCursor =
        m_store->getPeerOrProjectBaselineCursor(projectId, peerDeviceId);
    // Origin and index come from the same cursor and are either both set or both empty; together
    // they mark the position the queries start from.
    const std::optional<QString> sinceOrigin =
        baselineCursor ? std::optional<QString>(baselineCursor->originDeviceId) : std::nullopt;
    const std::optional<qint64> sinceIndex =
        baselineCursor ? std::optional<qint64>(baselineCursor->localIndex) : std::nullopt;
    const qint64 count =
        co_await m_datasource->getChangelogsCount(projectId, baseline, sinceOrigin, sinceIndex, filter);

    SyncSendResult result;
    // With nothing due the peer still gets sync_complete, so that its receiving loop has an end to
    // wait for. No file phase runs, the result stays at zero, and the baseline update gets no
    // record position.
    if (count == 0) {
        sendFrame(socket, WsChangelogMessage::syncComplete(m_clock->now(), 0,
                                                           std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               m_clock->now().difference(runStart))));
        co_await SyncBaselineHelper::updateAfterSend(m_clock, baseline, std::nullopt, peerDeviceId, projectId, m_store);
        co_return result;
    }
    // The batch count rounds up, 250 records giving 3 and 200 giving 2. It is only a figure for
    // the log, since a page whose records are all filtered out sends no batch.
    m_log->i(QStringLiteral("Batch transfer started"),
             Json{{"total", count}, {"batchSize", 100}, {"batchCount", (count + 99) / 100}});

    SyncBatchCursor cursor;
    // Sets, because several records can name the same object and its file should be requested for
    // sending once.
    QSet<QString> imageIds;
    QSet<QString> attachmentIds;
    qint64 vclockSkipped = 0;
    for (;;) {
        const QList<ChangelogEntry> page = co_await m_datasource->getChangelogsSince(
            projectId, baseline, sinceOrigin, sinceIndex, cursor.cursorCreatedAt, cursor.lastOriginDeviceId,
            cursor.lastLocalIndex, filter);
        const QList<ChangelogEntry> due = VclockDeltaFilter::filter(page, peerVclock);
        m_log->d(QStringLiteral("Sender batch fetch result"),
                 Json{{"batchIndex", cursor.batchIndex},
                      {"returnedCount", static_cast<qint64>(page.size())},
                      {"vclockFilteredCount", static_cast<qint64>(due.size())},
                      {"sinceIso", baseline.toUtc().toIso8601String()},
                      {"expectedTotalCount", count},
                      {"sentSoFar", cursor.sentSoFar}});
        vclockSkipped += page.size() - due.size();
        // The raw page decides the end, not the filtered one: a page the peer needs nothing from
        // can still be followed by pages with records that are due. The count is not used to stop
        // either.
        if (page.isEmpty()) {
            break;
        }
        if (!due.isEmpty()) {
            Json maps = Json::array();
            for (const ChangelogEntry& entry : due) {
                // Ids are taken only from records that are due, so a record filtered out does not
                // cause its file to be sent in this run.
                if (entry.objectType == QLatin1String("image")) {
                    imageIds.insert(entry.objectId);
                } else if (entry.objectType == QLatin1String("event_attachment")) {
                    attachmentIds.insert(entry.objectId);
                }
                maps.push_back(SyncChangelogMapper::toMap(entry));
            }
            // count is the total before the vclock filter, so the batches the peer receives can
            // add up to less than the total they announce.
            const qint64 applied =
                co_await sendBatchWithAckRetry(socket, frames, cursor.batchIndex, std::move(maps), due.size(), count);
            // Can grow more slowly than sentCount, since the peer reports what it applied and may
            // hold some of the records already.
            result.appliedByPeer += applied;
            result.sentCount += due.size();
        }
        // Given the whole page, filtered records included; advancing over the due ones alone could
        // make the next query return the filtered ones again.
        cursor.advance(page);
        if (batchProgress) {
            // Called after the acknowledgement, so the reported progress does not run ahead of
            // what the peer has answered.
            batchProgress(count, cursor.sentSoFar);
        }
    }
    m_log->i(QStringLiteral("Sender streaming finished"),
             Json{{"batchesSent", cursor.batchIndex},
                  {"sentSoFar", cursor.sentSoFar},
                  {"vclockSkipped", vclockSkipped},
                  {"expectedTotalCount", count},
                  {"appliedByPeer", result.appliedByPeer},
                  {"imageIdsCollected", static_cast<qint64>(imageIds.size())},
                  {"attachmentIdsCollected", static_cast<qint64>(attachmentIds.size())},
                  {"exitReason", "empty_batch"},
                  {"shortfall", count - cursor.sentSoFar}});

    QStringList images(imageIds.begin(), imageIds.end());
    QStringList attachments(attachmentIds.begin(), attachmentIds.end());
    // A QSet has no fixed order; sorting makes files go out in the same order for the same set of
    // ids.
    images.sort();
    attachments.sort();
    // Images go first, then attachments. Each pass has its own try block, so a timeout among the
    // images does not keep the attachments from being sent.
    for (const bool attachmentPhase : {false, true}) {
        std::optional<FileTransferResult> sent;
        QString timeoutText;
        try {
            if (attachmentPhase) {
                sent = co_await m_fileTransfers.sendAttachmentFilesToPeer(socket.data(), frames, attachments,
                                                                          phaseProgress);
            } else {
                sent = co_await m_fileTransfers.sendImageFilesToPeer(socket.data(), frames, images, phaseProgress);
            }
        } catch (const SyncTransferException& error) {
            // Only a timeout is tolerated. Anything else leaves the function before the closing
            // message and the baseline update, so the records stay due for the next run.
            if (error.code() != SyncErrorCode::timeout) {
                throw;
            }
            timeoutText = error.message();
        }
        if (!sent) {
            m_log->w(attachmentPhase
                         ? QStringLiteral("Attachment transfer had timeouts — continuing with baseline update")
                         : QStringLiteral("Image transfer had timeouts — continuing with baseline update"),
                     Json{{"error", timeoutText}});
            // The peer learns of this through the closing message. A phase that timed out adds
            // nothing to filesSent and bytesSent, even if some of its files were acknowledged
            // before the timeout.
            result.filesPending = true;
            continue;
        }
        result.filesSent += sent->filesAcked;
        result.bytesSent += sent->bytesAcked;
    }

    // Written before the baseline moves: if this write throws, the baseline stays and the same
    // records are offered again.
    sendFrame(socket, WsChangelogMessage::syncComplete(
                          m_clock->now(), count,
                          std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().difference(runStart)),
                          result.filesPending));
    if (result.filesPending) {
        m_log->i(QStringLiteral(
            "Sync completed with partial file transfer — some files timed out and will be retried on next sync"));
    }
    // Timed-out files do not hold the baseline back. It moves to the last position the cursor
    // reached, which also covers records the vclock filter left out.
    co_await SyncBaselineHelper::updateAfterSend(m_clock, baseline, cursor.cursorCreatedAt, peerDeviceId, projectId,
                                                 m_store, cursor.lastTimelineCursor());
    co_return result;
}

} // namespace tovrin
