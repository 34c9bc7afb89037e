/*
 * Builds, parses, signs and checks the JSON frames that two devices exchange during sync, file
 * transfer and pairing. Outgoing frames start in a static factory that fills a payload and hands
 * it to wsFrame(); signedWith() then returns a signed copy and toMap() gives the JSON to send.
 * Incoming text goes through fromJson() and fromValue(), after which the signature checks and the
 * read methods work on the result. Signing and checking both rely on canonicalText(), so the two
 * sides must produce the same text for the same message. Optional payload fields are left out when
 * unset rather than written as null.
 */
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/shared/sync_protocol/sync_message_authenticator.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// The arrow is U+2192: each direction is three characters.
const QString kWsClientToServer = QStringLiteral("A\u2192B");
// Marks the completion built by serverSyncComplete(); syncComplete() writes the opposite
// direction. Both frames share one type, so this field tells them apart.
const QString kWsServerToClient = QStringLiteral("B\u2192A");

// Keeps the order and any duplicates of the ids. An empty list would give [], but syncRequest()
// omits the field in that case.
Json wsIdList(const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(id);
    }
    return list;
}

// Device ids become UTF-8 object keys. Both callers skip an empty clock, so a peer sees no
// "vclock" field instead of an empty object.
Json wsVclockObject(const SyncVclock& vclock) {
    Json object = Json::object();
    for (const auto& [device, index] : vclock) {
        object[device.toStdString()] = index;
    }
    return object;
}

// Whole milliseconds below the time, also before 1970.
qint64 wsFlooredMilliseconds(const DateTime& time) {
    const qint64 micros = time.microsecondsSinceEpoch();
    // Integer division rounds toward zero, which would move negative times up, so they are negated
    // and rounded away from zero. For example, -1 gives -((1 + 999) / 1000) = -1, and -1000 gives
    // -(1999 / 1000) = -1, while 1999 gives 1.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// The common last step of the factories. It passes neither a message id nor a signature, so a
// frame that must be signed still has to go through signedWith().
WsChangelogMessage wsFrame(const char* type, Json payload, const DateTime& timestamp) {
    return WsChangelogMessage(QString::fromLatin1(type), std::move(payload), timestamp);
}

} // namespace

WsChangelogMessage::WsChangelogMessage(QString type, std::optional<Json> payload, DateTime timestamp,
                                       std::optional<QString> messageId, std::optional<QString> sig)
    : m_envelope(std::move(type), std::move(payload), timestamp, std::move(messageId), std::move(sig)) {}

WsChangelogMessage::WsChangelogMessage(WsMessage envelope) : m_envelope(std::move(envelope)) {}

WsChangelogMessage WsChangelogMessage::fromJson(const QString& text, const DateTime& now) {
    const std::optional<Json> value = parseWsFrame(text);
    // An empty result is reported as a frame over the length limit. `now` plays no part in
    // parsing; it only serves as the timestamp of a frame that has none.
    if (!value) {
        throw FormatException(QStringLiteral("WsChangelogMessage frame is longer than the frame limit"));
    }
    return fromValue(*value, now);
}

WsChangelogMessage WsChangelogMessage::fromValue(const Json& value, const DateTime& now) {
    if (!value.is_object()) {
        throw FormatException(
            QStringLiteral("WsChangelogMessage must be a JSON object, got %1").arg(jsonKindName(value)));
    }
    QString type = requireString(value, QStringLiteral("type"));
    std::optional<Json> payload = optionalMap(value, QStringLiteral("payload"));
    // A missing timestamp falls back to the local time, but one that is present and cannot be
    // parsed is refused rather than replaced.
    DateTime timestamp = now;
    if (const std::optional<QString> text = optionalString(value, QStringLiteral("timestamp"))) {
        const std::optional<DateTime> parsed = DateTime::tryParse(*text);
        if (!parsed) {
            // Only the first 64 characters of the received text are quoted, which keeps the error
            // message short whatever the peer sent.
            throw FormatException(QStringLiteral("Invalid date format: %1").arg(text->left(64)));
        }
        timestamp = *parsed;
    }
    return WsChangelogMessage(std::move(type), std::move(payload), timestamp.toUtc(),
                              optionalString(value, QStringLiteral("message_id")),
                              optionalString(value, QStringLiteral("sig")));
}

// Writes the same five keys that fromValue() reads. Payload, message id and signature are left out
// when absent, so a parsed message keeps the difference between missing and present.
Json WsChangelogMessage::toMap() const {
    Json map = Json::object();
    map["type"] = type();
    map["timestamp"] = timestamp().toUtc().toIso8601String();
    if (payload() != nullptr) {
        map["payload"] = *payload();
    }
    if (messageId()) {
        map["message_id"] = *messageId();
    }
    if (sig()) {
        map["sig"] = *sig();
    }
    return map;
}

// Returns a copy and leaves this message unchanged. The payload pointer is turned back into an
// optional so that an absent payload stays absent; the canonical text is then the same before and
// after signing.
WsChangelogMessage WsChangelogMessage::withSignature(QString signature) const {
    return WsChangelogMessage(type(), payload() != nullptr ? std::optional<Json>(*payload()) : std::nullopt,
                              timestamp(), messageId(), std::move(signature));
}

// The signature covers message id, payload, timestamp and type, but not the signature itself,
// which is computed from this text. A missing payload enters as JSON null. Changing what goes in
// here breaks verification with peers that still build the old text.
QString WsChangelogMessage::canonicalText() const {
    return SyncMessageAuthenticator::canonicalize(messageId(), payload() != nullptr ? *payload() : Json(nullptr),
                                                  timestamp(), type());
}

// Must come after the last change to the content, since the signature is computed from the message
// as it stands. An existing signature is replaced.
WsChangelogMessage WsChangelogMessage::signedWith(const QByteArray& pairKey) const {
    return withSignature(SyncMessageAuthenticator::sign(canonicalText(), pairKey));
}

// A message without a signature is invalid; the test comes first so that the empty optional is not
// dereferenced.
bool WsChangelogMessage::hasValidSignature(const QByteArray& pairKey) const {
    return sig() && SyncMessageAuthenticator::verify(canonicalText(), *sig(), pairKey);
}

// Ties an accept to one particular request. The type and session are compared before the
// signature, so a correctly signed accept for another run is still refused. Because session_id
// lies inside the signed payload, it cannot be altered without invalidating the signature. An
// empty requestSessionId is refused outright, as it would otherwise match an accept whose
// session_id is empty.
bool WsChangelogMessage::isValidAcceptFor(const QString& requestSessionId, const QByteArray& pairKey) const {
    if (type() != QLatin1String(ws_type::syncAccept) || payload() == nullptr || requestSessionId.isEmpty()) {
        return false;
    }
    const auto session = payload()->find("session_id");
    // The string test has to precede get_ref(), which throws when the JSON value has another type.
    if (session == payload()->end() || !session->is_string() ||
        QString::fromStdString(session->get_ref<const std::string&>()) != requestSessionId) {
        return false;
    }
    return hasValidSignature(pairKey);
}

WsChangelogMessage WsChangelogMessage::syncRequest(const DateTime& timestamp, const SyncRequestFields& fields) {
    Json p = Json::object();
    // The field is an array although one project is sent; Json::array() makes the one-element form
    // explicit, giving ["p1"] for project p1.
    p["project_ids"] = Json::array({fields.projectId});
    p["last_synced_at"] = fields.lastSyncedAt.toUtc().toIso8601String();
    p["device_id"] = fields.deviceId;
    p["schema_version"] = kSchemaVersion;
    p["changelog_count"] = fields.changelogCount;
    if (fields.pinnedDeviceId) {
        p["pinned_device_id"] = *fields.pinnedDeviceId;
    }
    if (fields.lastAppliedHash) {
        p["last_applied_hash"] = *fields.lastAppliedHash;
    }
    p["session_id"] = fields.sessionId;
    if (!fields.missingImageIds.isEmpty()) {
        p["missing_image_ids"] = wsIdList(fields.missingImageIds);
    }
    if (!fields.missingAttachmentIds.isEmpty()) {
        p["missing_attachment_ids"] = wsIdList(fields.missingAttachmentIds);
    }
    // The backfill flag is nested here because it is sent only along with a clock. With an empty
    // clock, a set vclockBackfill has no effect on the frame.
    if (!fields.vclock.empty()) {
        p["vclock"] = wsVclockObject(fields.vclock);
        if (fields.vclockBackfill) {
            p["vclock_backfill"] = true;
        }
    }
    if (fields.logicalActionCount) {
        p["logical_action_count"] = *fields.logicalActionCount;
    }
    return wsFrame(ws_type::syncRequest, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::syncAccept(const DateTime& timestamp, const SyncAcceptFields& fields) {
    Json p = Json::object();
    p["device_id"] = fields.deviceId;
    p["schema_version"] = kSchemaVersion;
    p["changelog_count"] = fields.changelogCount;
    // Separate from schema_version above, which is this build's own version; this one is the
    // caller's choice for the session and is not checked against the supported range here.
    p["negotiated_schema_version"] = fields.negotiatedSchemaVersion;
    p["min_supported_schema_version"] = kMinSupportedSchemaVersion;
    p["max_supported_schema_version"] = kMaxSupportedSchemaVersion;
    if (!fields.vclock.empty()) {
        p["vclock"] = wsVclockObject(fields.vclock);
    }
    // Written in every accept, whereas vclock_backfill_accepted appears only when true. A reader
    // has to take the absence of the latter as false.
    p["vclock_backfill_supported"] = true;
    if (fields.vclockBackfillAccepted) {
        p["vclock_backfill_accepted"] = true;
    }
    if (fields.logicalActionCount) {
        p["logical_action_count"] = *fields.logicalActionCount;
    }
    // The requester compares this with the id it sent. If it is left out, isValidAcceptFor()
    // returns false on that side, even with a valid signature.
    if (fields.sessionId) {
        p["session_id"] = *fields.sessionId;
    }
    return wsFrame(ws_type::syncAccept, std::move(p), timestamp);
}

// Carries a code and the supported version range besides the reason. For other refusals
// syncRejectReason() sends the same frame type with a reason alone, so a reader cannot count on
// the extra fields.
WsChangelogMessage WsChangelogMessage::syncReject(const DateTime& timestamp, int peerSchemaVersion) {
    Json p = Json::object();
    p["reason"] = "unsupported_schema_version";
    p["code"] = "schema_mismatch";
    p["peer_schema_version"] = peerSchemaVersion;
    p["min_supported_schema_version"] = kMinSupportedSchemaVersion;
    p["max_supported_schema_version"] = kMaxSupportedSchemaVersion;
    return wsFrame(ws_type::syncReject, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::syncRejectReason(const DateTime& timestamp, const QString& reason) {
    Json p = Json::object();
    p["reason"] = reason;
    return wsFrame(ws_type::syncReject, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::syncAbort(const DateTime& timestamp) {
    Json p = Json::object();
    p["reason"] = "User cancelled";
    return wsFrame(ws_type::syncAbort, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::batchChangelog(const DateTime& timestamp, qint64 batchIndex, qint64 batchSize,
                                                      qint64 total, const Json& changelogs) {
    Json p = Json::object();
    p["batchIndex"] = batchIndex;
    p["batchSize"] = batchSize;
    p["total"] = total;
    // Anything but an array is replaced by an empty one, so the field has the same JSON type in
    // every batch. batchSize and total are written as given and not compared with the array's
    // length.
    p["changelogs"] = changelogs.is_array() ? changelogs : Json::array();
    return wsFrame(ws_type::batchChangelog, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::batchAck(const DateTime& timestamp, qint64 batchIndex, qint64 applied,
                                                std::optional<qint64> duplicateCount) {
    Json p = Json::object();
    p["batchIndex"] = batchIndex;
    p["applied"] = applied;
    // A count of 0 is still sent; the key is missing only when the caller gave no count.
    if (duplicateCount) {
        p["duplicateCount"] = *duplicateCount;
    }
    return wsFrame(ws_type::batchAck, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::syncComplete(const DateTime& timestamp, qint64 itemsSynced,
                                                    std::chrono::milliseconds duration, bool hasFileTransferErrors) {
    Json p = Json::object();
    p["items_synced"] = itemsSynced;
    p["duration_ms"] = static_cast<qint64>(duration.count());
    p["direction"] = kWsClientToServer;
    // Sent only when there were errors, so a missing key means false.
    if (hasFileTransferErrors) {
        p["has_file_transfer_errors"] = true;
    }
    return wsFrame(ws_type::syncComplete, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::serverSyncComplete(const DateTime& timestamp, qint64 itemsSynced,
                                                          bool hasFileTransferErrors,
                                                          std::optional<qint64> vclockBackfillSent) {
    Json p = Json::object();
    p["items_synced"] = itemsSynced;
    // The server's completion carries a constant 0, so no duration can be learned from it.
    p["duration_ms"] = 0;
    p["direction"] = kWsServerToClient;
    if (hasFileTransferErrors) {
        p["has_file_transfer_errors"] = true;
    }
    // A value of 0 is written too, which keeps "nothing was sent" distinct from "no backfill
    // figure". This is the number that VclockBackfillOutcome::backfillSent holds on the receiving
    // side.
    if (vclockBackfillSent) {
        p["vclock_backfill_sent"] = *vclockBackfillSent;
    }
    return wsFrame(ws_type::syncComplete, std::move(p), timestamp);
}

// Copies the sizes and chunk counts as given. They are not derived from each other or checked for
// agreement here, so the caller has to keep them consistent.
WsChangelogMessage WsChangelogMessage::fileBegin(const DateTime& timestamp, const FileBeginFields& fields) {
    Json p = Json::object();
    p["imageId"] = fields.imageId;
    p["fileType"] = fields.fileType;
    p["fileExtension"] = fields.fileExtension;
    p["totalBytes"] = fields.totalBytes;
    p["totalChunks"] = fields.totalChunks;
    p["chunkBytes"] = fields.chunkBytes;
    p["overallTotalChunks"] = fields.overallTotalChunks;
    p["overallChunkOffset"] = fields.overallChunkOffset;
    return wsFrame(ws_type::fileBegin, std::move(p), timestamp);
}

// Takes no chunk bytes: the frame only identifies a chunk by image id, index and count.
WsChangelogMessage WsChangelogMessage::fileChunk(const DateTime& timestamp, const QString& imageId, qint64 chunkIndex,
                                                 qint64 totalChunks) {
    Json p = Json::object();
    p["imageId"] = imageId;
    p["chunkIndex"] = chunkIndex;
    p["totalChunks"] = totalChunks;
    p["chunkData"] = "";
    return wsFrame(ws_type::fileChunk, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::fileResume(const DateTime& timestamp, const QString& imageId,
                                                  qint64 fromChunkIndex) {
    Json p = Json::object();
    p["imageId"] = imageId;
    p["fromChunkIndex"] = fromChunkIndex;
    return wsFrame(ws_type::fileResume, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::fileAck(const DateTime& timestamp, const QString& imageId) {
    Json p = Json::object();
    p["imageId"] = imageId;
    return wsFrame(ws_type::fileAck, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::fileTransferComplete(const DateTime& timestamp, qint64 fileCount) {
    Json p = Json::object();
    p["fileCount"] = fileCount;
    return wsFrame(ws_type::fileTransferComplete, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::pairRequest(const DateTime& timestamp, const QString& fromDeviceId,
                                                   const QString& projectId, const QString& requestId,
                                                   const std::optional<QString>& fromIp,
                                                   std::optional<qint64> fromPort) {
    Json p = Json::object();
    p["from_device_id"] = fromDeviceId;
    p["project_id"] = projectId;
    p["request_id"] = requestId;
    // Comes from the same time as the envelope's timestamp, reduced to whole milliseconds:
    // 1,500,999 microseconds gives 1500.
    p["requested_at"] = wsFlooredMilliseconds(timestamp);
    // Address and port are independent of each other, so a request may carry one without the
    // other.
    if (fromIp) {
        p["from_ip"] = *fromIp;
    }
    if (fromPort) {
        p["from_port"] = *fromPort;
    }
    return wsFrame(ws_type::pairRequest, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::pairRequestAck(const DateTime& timestamp, const QString& requestId) {
    Json p = Json::object();
    p["request_id"] = requestId;
    return wsFrame(ws_type::pairRequestAck, std::move(p), timestamp);
}

// The caller decides which optional parts go along. The key is written whenever it is given,
// whatever `accepted` says, so pass it only with the answers that should contain it.
WsChangelogMessage WsChangelogMessage::pairResponse(const DateTime& timestamp, const QString& requestId, bool accepted,
                                                    const std::optional<QString>& pairKey,
                                                    const std::optional<QString>& reason) {
    Json p = Json::object();
    p["request_id"] = requestId;
    p["accepted"] = accepted;
    if (pairKey) {
        p["pair_key"] = *pairKey;
    }
    if (reason) {
        p["reason"] = *reason;
    }
    return wsFrame(ws_type::pairResponse, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::pairRevoked(const DateTime& timestamp, const QString& fromDeviceId,
                                                   const QString& projectId) {
    Json p = Json::object();
    p["from_device_id"] = fromDeviceId;
    p["project_id"] = projectId;
    p["reason"] = "switched";
    // Floored like requested_at in pairRequest(), so both pairing times use the same unit and
    // rounding.
    p["revoked_at"] = wsFlooredMilliseconds(timestamp);
    return wsFrame(ws_type::pairRevoked, std::move(p), timestamp);
}

WsChangelogMessage WsChangelogMessage::pinChanged(const DateTime& timestamp, const PinChangedFields& fields) {
    Json p = Json::object();
    p["device_id"] = fields.deviceId;
    if (fields.wsPort) {
        p["ws_port"] = *fields.wsPort;
    }
    // An absent new pin shows up as a missing key, not as null, and the same holds for the
    // previous pin, the port and the project.
    if (fields.newPinnedDeviceId) {
        p["new_pinned_device_id"] = *fields.newPinnedDeviceId;
    }
    if (fields.previousPinnedDeviceId) {
        p["previous_pinned_device_id"] = *fields.previousPinnedDeviceId;
    }
    if (fields.projectId) {
        p["project_id"] = *fields.projectId;
    }
    // Taken from `fields`, not from the envelope's timestamp, so the two times can differ. ts and
    // seq are present in every pin change.
    p["ts"] = fields.ts;
    p["seq"] = fields.seq;
    if (fields.isSnapshot) {
        p["is_snapshot"] = true;
    }
    return wsFrame(ws_type::pinChanged, std::move(p), timestamp);
}

WsChangelogMessage::LegacyChangelog WsChangelogMessage::readChangelog() const {
    const Json empty = Json::object();
    // Binds to the payload without copying it, or to the local empty object. `empty` is a named
    // variable so that it outlives the reference, and a message with no payload then fails as a
    // missing field instead of a null dereference.
    const Json& p = payload() != nullptr ? *payload() : empty;
    std::optional<Json> changelog = optionalMap(p, QStringLiteral("changelog"));
    if (!changelog) {
        throw FormatException(QStringLiteral("Missing required field 'changelog'"));
    }
    return LegacyChangelog{std::move(*changelog), optionalInt(p, QStringLiteral("total"))};
}

// A message with no payload gives nothing, just as one without a "message" entry does, so the
// caller handles a single case.
std::optional<QString> WsChangelogMessage::readErrorMessage() const {
    return payload() != nullptr ? optionalString(*payload(), QStringLiteral("message")) : std::nullopt;
}

WsChangelogMessage::LegacyFileTransfer WsChangelogMessage::readFileTransfer() const {
    const Json empty = Json::object();
    const Json& p = payload() != nullptr ? *payload() : empty;
    // The extension and file type have defaults, ".jpg" and "image", which is why their results
    // can be dereferenced directly. The image id and content have no fallback.
    return LegacyFileTransfer{requireString(p, QStringLiteral("imageId")),
                              requireString(p, QStringLiteral("fileContent")),
                              *optionalString(p, QStringLiteral("fileExtension"), QStringLiteral(".jpg")),
                              *optionalString(p, QStringLiteral("fileType"), QStringLiteral("image"))};
}

} // namespace tovrin
