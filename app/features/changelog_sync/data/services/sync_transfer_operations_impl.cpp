/*
 * Receives a peer's change records and files and brings them into the local store. One loop reads
 * frames and sorts them by type: a batch is applied, its resume hash saved and then acknowledged;
 * single records are buffered and applied together after the loop; file frames go to a separate
 * handler whose answers are written back. Both kinds of records end in the same apply step, which
 * narrows them to readable, permitted and new ones before replaying and storing them.
 * Acknowledging comes last, so a batch whose apply step throws is not acknowledged. Chunk totals
 * from a file's begin frame are kept in members for the chunk frames that follow.
 */
#include "features/changelog_sync/data/services/sync_transfer_operations_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/shared/sync_protocol/sync_object_type_diagnostics.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "features/changelog_sync/data/network/frame_queue.h"
#include "features/changelog_sync/data/network/socket_helper.h"
#include "features/changelog_sync/domain/constants/sync_constants.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QSet>
#include <QWebSocket>

#include <map>

namespace tovrin {

namespace {

using TransferDiagnostics = SyncObjectTypeDiagnostics;

// Null stands for a missing payload as well as a missing key, while a key holding JSON null gives
// a pointer to that null value, so callers still have to test the type. The pointer leads into the
// frame and is valid only as long as the frame lives.
const Json* receivePayloadValue(const WsChangelogMessage& frame, const char* key) {
    const Json* payload = frame.payload();
    if (payload == nullptr) {
        return nullptr;
    }
    const auto found = payload->find(key);
    return found == payload->end() ? nullptr : &*found;
}

// A value of the wrong type is treated like a missing one and gives the fallback.
QString receivePayloadText(const WsChangelogMessage& frame, const char* key, const QString& fallback = {}) {
    const Json* value = receivePayloadValue(frame, key);
    return value != nullptr && value->is_string() ? QString::fromStdString(value->get<std::string>()) : fallback;
}

// Only JSON integers count: 5 is taken, while 5.0 and "5" give the fallback.
qint64 receivePayloadInt(const WsChangelogMessage& frame, const char* key, qint64 fallback = 0) {
    const Json* value = receivePayloadValue(frame, key);
    return value != nullptr && value->is_number_integer() ? value->get<qint64>() : fallback;
}

QString receiveJsonKind(const Json& value) {
    return QString::fromLatin1(value.type_name());
}

// Without an id the key is left out of the log data altogether instead of being written as null.
void addCorrelation(Json& data, const char* key, const std::optional<QString>& id) {
    if (id) {
        data[key] = *id;
    }
}

} // namespace

// m_fileFrames is built from the members, because the parameters have been moved from by then; it
// therefore has to be declared after them.
SyncTransferOperationsImpl::SyncTransferOperationsImpl(
    std::shared_ptr<ChangelogReplayRepository> replay, std::shared_ptr<ChangelogDatasource> datasource,
    std::shared_ptr<PinnedDeviceStorage> store, std::shared_ptr<SyncChangelogMapper> mapper,
    std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
    std::shared_ptr<const WallClock> wallClock, Progress progress, std::shared_ptr<CategorizedLogger> log)
    : m_replay(std::move(replay)), m_datasource(std::move(datasource)), m_store(std::move(store)),
      m_mapper(std::move(mapper)), m_files(std::move(files)), m_clock(std::move(clock)),
      m_wallClock(std::move(wallClock)), m_progress(std::move(progress)),
      m_log(log ? std::move(log) : AppLogger::sync()), m_fileFrames(m_files, m_clock, m_wallClock, m_log) {}

void SyncTransferOperationsImpl::emitProgress(const Progress& progress, SyncPhase phase, qint64 total, qint64 applied,
                                              const DateTime& runStart) const {
    // A callback given for the call replaces the one from the constructor, so a step is not
    // reported twice; with neither set, the report is dropped.
    if (progress) {
        progress(phase, total, applied, runStart);
    } else if (m_progress) {
        m_progress(phase, total, applied, runStart);
    }
}

// The socket can be destroyed while a batch is being applied and the coroutine is suspended. The
// null QPointer then turns the pending answer into a connectionLost error instead of a call on a
// dead object.
void SyncTransferOperationsImpl::sendFrame(const QPointer<QWebSocket>& socket, const WsChangelogMessage& frame) {
    if (!socket) {
        throw SyncConnectionException(QStringLiteral("Cannot write to socket: the socket is gone"),
                                      SyncErrorCode::connectionLost);
    }
    SocketHelper::safeAdd(*socket, frame.toJson());
}

QCoro::Task<std::pair<QStringList, QStringList>>
SyncTransferOperationsImpl::findMissingFilesForProject(QString projectId) {
    const MissingProjectFiles missing = co_await m_files->findMissingFilesForProject(projectId);
    QStringList images(missing.imageIds.begin(), missing.imageIds.end());
    QStringList attachments(missing.attachmentIds.begin(), missing.attachmentIds.end());
    // Sorted so that the same set of missing files gives the same lists on each call.
    images.sort();
    attachments.sort();
    co_return std::make_pair(images, attachments);
}

// Returns normally in two cases only: sync_complete arrived, or the session was cancelled. frames
// is a raw pointer and must outlive the coroutine.
QCoro::Task<SyncReceiveResult>
SyncTransferOperationsImpl::receiveAndApplyBatches(FrameQueue* frames, QPointer<QWebSocket> socket, DateTime runStart,
                                                   CancelTest isCancelled, QString peerDeviceId, QString projectId,
                                                   int schemaVersion, Progress progress) {
    SyncReceiveResult result;
    qint64 filesReceived = 0;
    bool completed = false;
    QList<Json> buffer;
    // The same key goes along with each file frame and with the final connectionClosed, which ties
    // the file handler's calls to this peer's session.
    const QString connection = QStringLiteral("client:") + peerDeviceId;

    for (;;) {
        std::optional<WsChangelogMessage> next;
        bool ended = false;
        try {
            // The deadline is renewed for each frame, so it limits silence and not the length of
            // the session; a long transfer goes on as long as frames keep arriving.
            next = co_await frames->next(m_wallClock->now().add(kReceiveIdle), FrameExpectation::any());
        } catch (const SyncConnectionException&) {
            // A closed stream only ends the loop. The steps after it still run, and the missing
            // sync_complete is turned into an error at the end.
            ended = true;
        }
        if (ended) {
            break;
        }
        if (!next) {
            m_log->w(QStringLiteral("Receive stream idle — aborting stalled sync"),
                     Json{{"peerId", peerDeviceId},
                          {"idleSeconds", kReceiveIdle.count()},
                          {"appliedSoFar", result.applied},
                          {"filesReceived", filesReceived}});
            throw SyncTransferException(QStringLiteral("Receive stream idle for 45s — peer went silent"),
                                        SyncErrorCode::timeout);
        }
        // Tested after a frame has arrived and before it is used: a cancellation during the wait
        // takes effect with the next frame, which is then discarded.
        if (isCancelled && isCancelled()) {
            break;
        }
        const WsChangelogMessage frame = std::move(*next);
        const QString& type = frame.type();
        if (type == QLatin1String(ws_type::batchChangelog)) {
            // The sum so far goes in as the base for progress, and only the records this batch
            // newly stored come back to be added. Its acknowledgement has already been sent by the
            // time it returns.
            result.applied += co_await handleBatch(frame, socket, runStart, result.applied, peerDeviceId, projectId,
                                                   schemaVersion, progress);
        } else if (type == QLatin1String(ws_type::changelog)) {
            // A single record is neither applied nor acknowledged on arrival; it waits in the
            // buffer for the end of the loop. One that is missing or not an object is skipped
            // without ending the session.
            const Json* record = receivePayloadValue(frame, "changelog");
            if (record == nullptr) {
                m_log->w(QStringLiteral("Single changelog missing \"changelog\" field, skipping"));
                continue;
            }
            if (!record->is_object()) {
                m_log->w(QStringLiteral("Single changelog field is not a Map, skipping"),
                         Json{{"type", receiveJsonKind(*record)}});
                continue;
            }
            buffer.append(*record);
            const Json* totalValue = receivePayloadValue(frame, "total");
            if (totalValue != nullptr && !totalValue->is_number_integer()) {
                throw SyncProtocolException(QStringLiteral("changelog total is not an integer"),
                                            SyncErrorCode::protocolError);
            }
            // Without a total the buffer's own size is used, so the third such record reports 3 of
            // 3.
            const qint64 total = totalValue != nullptr ? totalValue->get<qint64>() : buffer.size();
            // Tested after the append, so exactly kMaxBatchSize records are accepted and the next
            // one ends the session. The exception also passes by the apply step, so none of the
            // buffered records is stored.
            if (buffer.size() > kMaxBatchSize) {
                m_log->e(QStringLiteral("Single-changelog buffer exceeded maximum, rejecting"),
                         Json{{"bufferedCount", static_cast<qint64>(buffer.size())},
                              {"maxAllowed", static_cast<qint64>(kMaxBatchSize)},
                              {"total", total}});
                throw SyncProtocolException(
                    QStringLiteral("changelog_buffer_too_large: got %1 > max %2").arg(buffer.size()).arg(kMaxBatchSize),
                    SyncErrorCode::protocolError);
            }
            // Counts records received into the buffer, not records applied; those are reported
            // later by applyChangelogs.
            emitProgress(progress, SyncPhase::transferring, total, buffer.size(), runStart);
        } else if (type == QLatin1String(ws_type::syncComplete)) {
            const Json* errors = receivePayloadValue(frame, "has_file_transfer_errors");
            // Only a JSON true sets the flag; a missing field, a null or a value of another type
            // means that no files are pending.
            result.filesPending = errors != nullptr && errors->is_boolean() && errors->get<bool>();
            const Json* backfill = receivePayloadValue(frame, "vclock_backfill_sent");
            if (backfill != nullptr && backfill->is_number()) {
                // A fractional number is cut towards zero, 3.7 becoming 3, and a value that is not
                // a number leaves the field as it was.
                result.backfillSent = backfill->is_number_integer() ? backfill->get<qint64>()
                                                                    : static_cast<qint64>(backfill->get<double>());
            }
            completed = true;
            break;
        } else if (type == QLatin1String(ws_type::fileTransfer) || type == QLatin1String(ws_type::fileBegin) ||
                   type == QLatin1String(ws_type::fileChunk)) {
            if (type == QLatin1String(ws_type::fileTransfer)) {
                // A file sent in one frame announces no total, so progress shows 0 as the total
                // and the number of such files so far.
                ++filesReceived;
                emitProgress(progress, SyncPhase::fileTransferring, 0, filesReceived, runStart);
            } else if (type == QLatin1String(ws_type::fileBegin)) {
                const qint64 totalChunks = receivePayloadInt(frame, "totalChunks");
                // A begin frame without overall counts is measured by itself: the total falls back
                // to the file's own chunks and the offset to 0.
                m_overallTotalChunks = receivePayloadInt(frame, "overallTotalChunks", totalChunks);
                m_overallChunkOffset = receivePayloadInt(frame, "overallChunkOffset");
                emitProgress(progress, SyncPhase::fileTransferring, m_overallTotalChunks, m_overallChunkOffset,
                             runStart);
            } else {
                // chunkIndex counts from 0 within its file, and the offset shifts it into the
                // overall count: with an offset of 10, chunk 0 is reported as 11. The total and
                // offset are those of the latest begin frame.
                emitProgress(progress, SyncPhase::fileTransferring, m_overallTotalChunks,
                             receivePayloadInt(frame, "chunkIndex") + m_overallChunkOffset + 1, runStart);
            }
            // File errors never end the session: the receiver withholds the acknowledgement instead.
            const QList<WsChangelogMessage> answers = co_await m_fileFrames.handle(frame, connection);
            // An empty list sends nothing, which is how a withheld acknowledgement looks from
            // here.
            for (const WsChangelogMessage& answer : answers) {
                sendFrame(socket, answer);
            }
        } else if (type == QLatin1String(ws_type::fileTransferComplete)) {
            m_log->d(QStringLiteral("File transfer phase complete"),
                     Json{{"fileTotal", receivePayloadInt(frame, "fileCount")}});
        } else if (type == QLatin1String(ws_type::error)) {
            // Leaves the loop and the function at once, so single records still in the buffer are
            // not applied. Frames of a type not named in this chain are ignored.
            throw SyncTransferException(receivePayloadText(frame, "message", QStringLiteral("Sync error")),
                                        SyncErrorCode::transferFailed);
        }
    }
    m_fileFrames.connectionClosed(connection);

    // Runs after a cancellation or an early close too, so complete records that did arrive are
    // stored even if the function throws just below.
    if (!buffer.isEmpty()) {
        result.applied += co_await applyChangelogs(buffer, projectId, schemaVersion, runStart, progress);
    }
    // The cancel test is asked again, since a cancellation may itself be followed by the stream
    // closing; such a session returns what it applied so far instead of an error.
    if (!completed && !(isCancelled && isCancelled())) {
        throw SyncTransferException(QStringLiteral("Sync stream ended unexpectedly"), SyncErrorCode::transferFailed);
    }
    co_return result;
}

// The frame is taken by value because payload and changelogs point into it and are used across
// suspensions. The result is the number of records newly stored, 0 for a batch that was skipped.
QCoro::Task<qint64> SyncTransferOperationsImpl::handleBatch(WsChangelogMessage frame, QPointer<QWebSocket> socket,
                                                            DateTime runStart, qint64 appliedSoFar,
                                                            QString peerDeviceId, QString projectId, int schemaVersion,
                                                            Progress progress) {
    const Json* payload = frame.payload();
    // No acknowledgement is sent in this case, since the index it would have to name is part of
    // the payload.
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Batch changelog missing payload, skipping"));
        co_return 0;
    }
    qint64 batchIndex = 0;
    qint64 total = 0;
    const Json* changelogs = nullptr;
    QString parseError;
    // A missing or null number leaves the 0 set above, and only a value of another type is an
    // error. The first error stops the loop: with batchIndex 4 and the text "9" as total, the
    // index has been read already and the skipped batch is acknowledged as 4.
    for (const auto& [key, target] : {std::pair{"batchIndex", &batchIndex}, std::pair{"total", &total}}) {
        const auto found = payload->find(key);
        if (found == payload->end() || found->is_null()) {
            continue;
        }
        if (!found->is_number_integer()) {
            parseError = QStringLiteral("\"%1\" is not an integer").arg(QString::fromLatin1(key));
            break;
        }
        *target = found->get<qint64>();
    }
    if (parseError.isEmpty()) {
        const auto found = payload->find("changelogs");
        changelogs = found == payload->end() ? nullptr : &*found;
        if (changelogs == nullptr || !changelogs->is_array()) {
            m_log->w(QStringLiteral("Batch changelog field \"changelogs\" is not a List, skipping"),
                     Json{{"type", changelogs == nullptr ? QStringLiteral("null") : receiveJsonKind(*changelogs)},
                          {"batchIndex", batchIndex}});
            // Acknowledged with 0 applied, so that a sender waiting for this answer can go on to
            // its next batch instead of timing out and sending the same unusable one again.
            sendFrame(socket, WsChangelogMessage::batchAck(m_clock->now(), batchIndex, 0));
            co_return 0;
        }
    } else {
        m_log->w(QStringLiteral("Failed to parse batch changelog payload, skipping"),
                 Json{{"error", parseError}, {"batchIndex", batchIndex}});
        sendFrame(socket, WsChangelogMessage::batchAck(m_clock->now(), batchIndex, 0));
        co_return 0;
    }

    const qint64 batchSize = static_cast<qint64>(changelogs->size());
    // Tested before anything is copied or applied, so an oversized batch leaves the store
    // untouched. It gets no acknowledgement; the socket is closed with a reason and the session
    // ends.
    if (batchSize > kMaxBatchSize) {
        m_log->e(QStringLiteral("Batch size exceeds maximum allowed limit, rejecting"),
                 Json{{"batchSize", batchSize},
                      {"maxAllowed", static_cast<qint64>(kMaxBatchSize)},
                      {"batchIndex", batchIndex}});
        if (socket) {
            socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("Batch size too large"));
        }
        throw SyncProtocolException(
            QStringLiteral("batch_too_large: got %1 > max %2").arg(batchSize).arg(kMaxBatchSize),
            SyncErrorCode::protocolError);
    }

    QList<Json> maps;
    maps.reserve(static_cast<qsizetype>(batchSize));
    for (const Json& map : *changelogs) {
        maps.append(map);
    }
    const std::optional<QString> correlation = TransferDiagnostics::correlationIdFromMaps(maps);
    const TransferDiagnostics::Counts incoming = TransferDiagnostics::countFromMaps(maps);

    // If this throws, neither the resume hash nor the acknowledgement follows, and the peer is not
    // told that the batch arrived.
    const qint64 newlyStored = co_await applyChangelogs(maps, projectId, schemaVersion, runStart, progress);
    // With 100 applied earlier and 40 new here, progress shows 140. Records that were already
    // present do not count, so a finished transfer can stay below the total.
    emitProgress(progress, SyncPhase::transferring, total, appliedSoFar + newlyStored, runStart);

    // The resume hash is taken from the last record as it was sent, whether or not that record was
    // new here. A last record without a hash leaves the hash saved earlier in place.
    if (!maps.isEmpty()) {
        const Json& last = maps.last();
        const auto hash = last.is_object() ? last.find("hash") : last.end();
        if (last.is_object() && hash != last.end() && !hash->is_null()) {
            // The records of this batch are stored by now; if they are sent again, applyChangelogs
            // recognizes them by id and does not replay them.
            if (!hash->is_string()) {
                throw SyncProtocolException(QStringLiteral("Batch's last record has a hash that is not text"),
                                            SyncErrorCode::protocolError);
            }
            const QString resumeHash = QString::fromStdString(hash->get<std::string>());
            // Saved before the acknowledgement, so the peer does not move on while the resume
            // point is still unwritten.
            co_await m_store->setLastAppliedHash(projectId, peerDeviceId, resumeHash);
        }
    }

    Json received{{"batchIndex", batchIndex}, {"batchSize", batchSize}, {"applied", newlyStored}, {"total", total}};
    addCorrelation(received, "batchCorrelationId", correlation);
    received["batchMessageTimestamp"] = frame.timestamp().toUtc().toIso8601String();
    received["incomingByObjectType"] = TransferDiagnostics::toJson(incoming);
    m_log->d(QStringLiteral("Batch received and applied"), received);
    // duplicateCount is simply the remainder: 100 records with 60 stored give 40. Records dropped
    // as unreadable or outside the session's project and schema are part of it, along with real
    // duplicates.
    m_log->i(QStringLiteral("Batch ACK sent"), Json{{"batchIndex", batchIndex},
                                                    {"batchSize", batchSize},
                                                    {"applied", newlyStored},
                                                    {"duplicateCount", batchSize - newlyStored}});
    sendFrame(socket, WsChangelogMessage::batchAck(m_clock->now(), batchIndex, newlyStored, batchSize - newlyStored));
    co_return newlyStored;
}

// Narrows the maps step by step: of 100 maps, 98 may be readable, 95 permitted, 90 distinct by id
// and 30 of those already stored, which leaves 60 to replay. The result is the number stored, or 0
// when a step leaves nothing. A failed transaction throws, whereas single entries that fail to
// replay do not.
QCoro::Task<qint64> SyncTransferOperationsImpl::applyChangelogs(QList<Json> maps, QString projectId, int schemaVersion,
                                                                std::optional<DateTime> runStart, Progress progress) {
    QList<ChangelogEntry> valid;
    valid.reserve(maps.size());
    for (const Json& map : maps) {
        // A map the mapper cannot turn into an entry is left out, and the rest of the batch goes
        // on without it.
        if (std::optional<ChangelogEntry> entry = m_mapper->fromMap(map)) {
            valid.append(std::move(*entry));
        }
    }

    // Only this session's project and the types its schema carries may act here; the rest is dropped
    // before replay, so it is neither applied nor stored.
    const std::optional<QStringList> allowedTypes = SyncConstants::objectTypesForVersion(schemaVersion);
    QList<ChangelogEntry> admitted;
    admitted.reserve(valid.size());
    qint64 otherProject = 0;
    qint64 otherType = 0;
    for (ChangelogEntry& entry : valid) {
        // The project is tested first, so a record failing both tests is counted under
        // otherProject alone. If allowedTypes holds no list, the type is not restricted.
        if (entry.projectId != projectId) {
            ++otherProject;
        } else if (allowedTypes && !allowedTypes->contains(entry.objectType)) {
            ++otherType;
        } else {
            // Entries are moved out of valid. Its size still holds for the logs below, but its
            // elements must not be read again.
            admitted.append(std::move(entry));
        }
    }
    if (otherProject + otherType > 0) {
        m_log->w(QStringLiteral("Dropped received change records outside the session's project or schema"),
                 Json{{"projectId", projectId},
                      {"schemaVersion", schemaVersion},
                      {"otherProject", otherProject},
                      {"unsupportedType", otherType}});
    }
    // Reached for an empty list as well as for one where each record was dropped; replay is not
    // called and no applying progress is reported.
    if (admitted.isEmpty()) {
        m_log->d(QStringLiteral("No valid changelog entries to apply"));
        co_return 0;
    }

    // The id from the raw maps is preferred, with the admitted entries as the fallback. It only
    // links log lines and has no effect on what is applied.
    const std::optional<QString> correlation = TransferDiagnostics::correlationIdFromMaps(maps)
                                                   ? TransferDiagnostics::correlationIdFromMaps(maps)
                                                   : TransferDiagnostics::correlationIdFromEntries(admitted);
    const TransferDiagnostics::Counts incoming = TransferDiagnostics::countFromEntries(admitted);

    QList<ChangelogEntry> unique;
    QStringList uniqueIds;
    std::map<QString, QString> typeById;
    QSet<QString> seen;
    QList<ChangelogEntry> inPayloadDuplicates;
    for (ChangelogEntry& entry : admitted) {
        // The first record with an id wins. Later copies are kept only to be counted by type and
        // do not reach replay, even if their content differs.
        if (seen.contains(entry.id)) {
            inPayloadDuplicates.append(entry);
            continue;
        }
        seen.insert(entry.id);
        // Id and type have to be read before the entry is moved into unique; after the move its
        // strings may be empty.
        typeById[entry.id] = entry.objectType;
        uniqueIds.append(entry.id);
        unique.append(std::move(entry));
    }
    const qint64 duplicateInPayload = inPayloadDuplicates.size();
    const TransferDiagnostics::Counts inPayloadByType = TransferDiagnostics::countFromEntries(inPayloadDuplicates);

    Json applying{{"totalMaps", static_cast<qint64>(maps.size())}, {"validEntries", static_cast<qint64>(valid.size())}};
    addCorrelation(applying, "batchCorrelationId", correlation);
    applying["incomingByObjectType"] = TransferDiagnostics::toJson(incoming);
    applying["uniqueById"] = static_cast<qint64>(unique.size());
    applying["duplicateInPayload"] = duplicateInPayload;
    applying["duplicateInPayloadByObjectType"] = TransferDiagnostics::toJson(inPayloadByType);
    m_log->d(QStringLiteral("Applying changelog entries: %1").arg(unique.size()), applying);

    // Looked up for the whole batch in one call, by id alone; the content of a stored record is
    // not compared with the received one.
    const QSet<QString> existing = m_datasource->getExistingChangelogIds(uniqueIds);
    const TransferDiagnostics::Counts existingByType =
        TransferDiagnostics::countFromIds(QStringList(existing.begin(), existing.end()), typeById);
    const TransferDiagnostics::Counts duplicateByType = TransferDiagnostics::merge({existingByType, inPayloadByType});
    // existing is drawn from uniqueIds, and unique holds one entry per id, so equal sizes mean
    // that nothing is new. Returning here avoids starting a replay with an empty list.
    if (existing.size() == unique.size()) {
        Json skipped{{"totalMaps", static_cast<qint64>(maps.size())},
                     {"validEntries", static_cast<qint64>(valid.size())}};
        addCorrelation(skipped, "batchCorrelationId", correlation);
        skipped["incomingByObjectType"] = TransferDiagnostics::toJson(incoming);
        skipped["count"] = static_cast<qint64>(existing.size());
        skipped["duplicateInPayload"] = duplicateInPayload;
        skipped["duplicateByObjectType"] = TransferDiagnostics::toJson(duplicateByType);
        skipped["duplicateExistingByObjectType"] = TransferDiagnostics::toJson(existingByType);
        skipped["duplicateInPayloadByObjectType"] = TransferDiagnostics::toJson(inPayloadByType);
        m_log->i(QStringLiteral("Incoming batch fully duplicate — skipping replay and persist"), skipped);
        co_return 0;
    }
    QList<ChangelogEntry> candidates;
    // Walks the list and not the set of ids, so the candidates keep the order in which the peer
    // sent them.
    for (const ChangelogEntry& entry : unique) {
        if (!existing.contains(entry.id)) {
            candidates.append(entry);
        }
    }
    if (!existing.isEmpty() || duplicateInPayload > 0) {
        Json duplicates{{"duplicateExisting", static_cast<qint64>(existing.size())},
                        {"duplicateInPayload", duplicateInPayload},
                        {"total", static_cast<qint64>(unique.size())},
                        {"replayCandidates", static_cast<qint64>(candidates.size())}};
        addCorrelation(duplicates, "batchCorrelationId", correlation);
        duplicates["duplicateByObjectType"] = TransferDiagnostics::toJson(duplicateByType);
        duplicates["duplicateExistingByObjectType"] = TransferDiagnostics::toJson(existingByType);
        duplicates["duplicateInPayloadByObjectType"] = TransferDiagnostics::toJson(inPayloadByType);
        m_log->d(QStringLiteral("Incoming batch contains duplicate changelogs"), duplicates);
    }

    // The callback holds its own shared pointer to the datasource and so does not depend on this
    // object while the replay runs.
    const std::shared_ptr<ChangelogDatasource> datasource = m_datasource;
    // The replay calls this with its own database, so that storing the records can belong to the
    // same transaction as applying them.
    ChangelogReplayRepository::Persist persist = [datasource](db::Database& database,
                                                              const QList<ChangelogEntry>& entries) {
        return datasource->insertReceivedChangelogs(database, entries);
    };
    BatchReplayResult replayed;
    QString transactionError;
    try {
        replayed = co_await m_replay->applyBatchAndPersist(candidates, projectId, std::move(persist));
    } catch (const std::exception& error) {
        transactionError = QString::fromUtf8(error.what());
    } catch (...) {
        // Exceptions not derived from std::exception are caught as well, so that each failure
        // reaches the log and the common error type below.
        transactionError = QStringLiteral("unknown error");
    }
    // isNull and not isEmpty: an exception with an empty message gives an empty but non-null text
    // and must still count as a failure.
    if (!transactionError.isNull()) {
        Json failed{{"total", static_cast<qint64>(candidates.size())}, {"error", transactionError}};
        addCorrelation(failed, "batchCorrelationId", correlation);
        m_log->e(QStringLiteral("Changelog batch apply transaction failed — nothing stored"), failed);
        // handleBatch does not catch this, so the batch stays unacknowledged and the session ends
        // with the error.
        throw SyncProtocolException(QStringLiteral("batch_apply_failed: ") + transactionError,
                                    SyncErrorCode::protocolError);
    }

    TransferDiagnostics::Counts appliedByType;
    TransferDiagnostics::Counts skippedByType;
    TransferDiagnostics::Counts deleteWinsByType;
    TransferDiagnostics::Counts alreadyAppliedByType;
    std::map<QString, QString> candidateTypes;
    // Outcomes carry only an id, so the object type for the counts is looked up in this map.
    for (const ChangelogEntry& entry : candidates) {
        candidateTypes[entry.id] = entry.objectType;
    }
    QStringList failedIds;
    for (const ReplayResult& outcome : replayed.results) {
        const QString id = replayResultChangelogId(outcome);
        const auto type = candidateTypes.find(id);
        // An outcome for an id that is not among the candidates is left out of the counts by type
        // and of failedIds, though the replay's own totals may include it.
        if (type == candidateTypes.end()) {
            continue;
        }
        if (std::holds_alternative<ReplaySuccess>(outcome)) {
            ++appliedByType[type->second];
        } else if (const auto* skip = std::get_if<ReplaySkipped>(&outcome)) {
            // Each skip is counted here once, and two reasons are counted a second time:
            // alreadyApplied joins the duplicates in the log below, and deletedRow shows where a
            // deletion took precedence. Other reasons appear only as skipped.
            ++skippedByType[type->second];
            if (skip->reason == SkipReason::alreadyApplied) {
                ++alreadyAppliedByType[type->second];
            } else if (skip->reason == SkipReason::deletedRow) {
                ++deleteWinsByType[type->second];
            }
        } else {
            // Neither a success nor a skip, so the entry failed to replay.
            failedIds.append(id);
        }
    }
    Json applied{{"total", replayed.total}};
    addCorrelation(applied, "batchCorrelationId", correlation);
    addCorrelation(applied, "replayBatchCorrelationId", TransferDiagnostics::correlationIdFromEntries(candidates));
    applied["incomingByObjectType"] = TransferDiagnostics::toJson(incoming);
    applied["replayCandidatesByObjectType"] =
        TransferDiagnostics::toJson(TransferDiagnostics::countFromEntries(candidates));
    applied["incomingValidEntries"] = static_cast<qint64>(valid.size());
    applied["incomingUniqueEntries"] = static_cast<qint64>(unique.size());
    applied["duplicateExisting"] = static_cast<qint64>(existing.size());
    applied["duplicateInPayload"] = duplicateInPayload;
    applied["success"] = replayed.success;
    applied["skipped"] = replayed.skipped;
    applied["failed"] = replayed.failed;
    // Null in the log means that the replay gave no stored count, which differs from a count of 0.
    applied["inserted"] = replayed.persisted ? Json(*replayed.persisted) : Json(nullptr);
    applied["appliedByObjectType"] = TransferDiagnostics::toJson(appliedByType);
    applied["skippedByObjectType"] = TransferDiagnostics::toJson(skippedByType);
    // Combines three sources of duplicates: ids already stored, ids repeated in the batch, and
    // records the replay itself found already applied.
    applied["duplicateByObjectType"] =
        TransferDiagnostics::toJson(TransferDiagnostics::merge({duplicateByType, alreadyAppliedByType}));
    applied["deleteWinsByObjectType"] = TransferDiagnostics::toJson(deleteWinsByType);
    applied["duplicateExistingByObjectType"] = TransferDiagnostics::toJson(existingByType);
    applied["duplicateInPayloadByObjectType"] = TransferDiagnostics::toJson(inPayloadByType);
    m_log->i(QStringLiteral("Changelog batch applied"), applied);

    if (replayed.failed > 0) {
        // Failed entries are stored and wait to be tried again when a later batch touches their object;
        // failing the batch instead would make the peer resend it forever and stall every later batch.
        Json failures{{"failed", replayed.failed},
                      {"success", replayed.success},
                      {"skipped", replayed.skipped},
                      {"total", replayed.total},
                      // Entries refused for good (another project's, say) are not among those stored.
                      {"persisted", replayed.persisted.value_or(replayed.success)}};
        addCorrelation(failures, "batchCorrelationId", correlation);
        Json ids = Json::array();
        // At most 20 ids are listed to keep the log line short; "failed" above still gives the
        // full number.
        for (const QString& id : failedIds.mid(0, 20)) {
            ids.push_back(id);
        }
        failures["failedIds"] = ids;
        m_log->w(QStringLiteral("Changelog batch had replay failures — those stored are retried later"), failures);
    }
    if (runStart) {
        // Measured against the maps received, not the candidates: 100 maps with 57 successful
        // replays report 57 of 100. handleBatch follows with its own transferring value for the
        // whole session.
        emitProgress(progress, SyncPhase::applying, static_cast<qint64>(maps.size()), replayed.success, *runStart);
    }
    // The stored count is preferred because a failed entry can be stored too: with 57 successes
    // and 3 failures that were all stored, 60 is returned and acknowledged. Only without a stored
    // count does the number of successes stand in.
    co_return replayed.persisted ? *replayed.persisted : replayed.success;
}

} // namespace tovrin
