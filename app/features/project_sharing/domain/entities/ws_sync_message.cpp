/*
 * Builds, reads and writes the JSON frames of the project hand-over. An incoming text goes through
 * fromJson() to fromValue(), which checks the fields; the named factories make outgoing messages,
 * and toJson() or toValue() turns a message back into JSON. The payload sits behind a shared
 * pointer to constant JSON and is either absent or an object, a rule both constructors enforce.
 * They also convert the time to UTC. Factories take the time from the caller, and their keys have
 * to match the ones the payload structs look up.
 */
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/shared/sync_protocol/ws_frame.h"

#include <array>
#include <string>

namespace tovrin {

namespace {

// Appends the text as a quoted JSON string with quotes, backslashes and control characters
// escaped, so a type or id cannot break the frame that toJson() assembles by hand.
void appendSharingJsonString(std::string& out, const QString& text) {
    out += Json(text.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace);
}

WsSyncMessage sharingFrame(const char* type, std::optional<Json> payload, const DateTime& now) {
    return WsSyncMessage(QString::fromLatin1(type), std::move(payload), now);
}

} // namespace

bool isChangelogSyncMessageType(QStringView type) {
    // The size has to equal the number of entries. Too small does not compile; too large leaves
    // empty views at the end, which would make an empty type match.
    static const std::array<QStringView, 24> kChangelogSyncTypes = {
        u"pin_changed",   u"pair_request",
        u"pair_response", u"pair_revoked",
        u"sync_request",  u"sync_response",
        u"sync_accept",   u"sync_reject",
        u"sync_complete", u"batch_changelog",
        u"batch_ack",     u"changelog",
        u"ack",           u"changelog_counts_update",
        u"file_transfer", u"file_ack",
        u"file_resume",   u"file_begin",
        u"file_chunk",    u"file_transfer_complete",
        u"busy",          u"error",
        u"ping",          u"pong",
    };
    for (const QStringView known : kChangelogSyncTypes) {
        // The whole type must match, case included: "file_ack" is found, "sharing_file_ack" is
        // not.
        if (known == type) {
            return true;
        }
    }
    return false;
}

// An empty optional means no payload. An optional that holds JSON null is something else: it is
// stored and then fails the object check with a FormatException.
WsSyncMessage::WsSyncMessage(QString type, std::optional<Json> payload, DateTime timestamp,
                             std::optional<QString> messageId)
    : m_type(std::move(type)), m_payload(payload ? std::make_shared<const Json>(std::move(*payload)) : nullptr),
      m_timestamp(timestamp.toUtc()), m_messageId(std::move(messageId)) {
    if (m_payload && !m_payload->is_object()) {
        throw FormatException(QStringLiteral("WsSyncMessage payload must be an object"));
    }
}

// Takes over the pointer without copying the JSON. Other owners may hold the same object, so
// nobody may change it once it has been passed in.
WsSyncMessage::WsSyncMessage(QString type, std::shared_ptr<const Json> payload, DateTime timestamp,
                             std::optional<QString> messageId)
    : m_type(std::move(type)), m_payload(std::move(payload)), m_timestamp(timestamp.toUtc()),
      m_messageId(std::move(messageId)) {
    if (m_payload && !m_payload->is_object()) {
        throw FormatException(QStringLiteral("WsSyncMessage payload must be an object"));
    }
}

WsSyncMessage WsSyncMessage::fromJson(const QString& text, const DateTime& now) {
    std::optional<Json> value = parseWsFrame(text);
    // An empty result stands for a frame over the limit. A text that is just null does parse, and
    // fromValue() then refuses it as not an object.
    if (!value) {
        throw FormatException(QStringLiteral("WsSyncMessage frame is longer than the frame limit"));
    }
    return fromValue(std::move(*value), now);
}

WsSyncMessage WsSyncMessage::fromValue(const Json& value, const DateTime& now) {
    // The copy gives the overload below a value it may take apart, so the caller's stays whole.
    return fromValue(Json(value), now);
}

// Moves the payload out of `value`, so the caller must not rely on that member afterwards. The
// type only has to be a string, it is not compared with known types, and further keys are ignored.
WsSyncMessage WsSyncMessage::fromValue(Json&& value, const DateTime& now) {
    if (!value.is_object()) {
        throw FormatException(QStringLiteral("WsSyncMessage must be a JSON object, got %1").arg(jsonKindName(value)));
    }
    QString type = requireString(value, QStringLiteral("type"));
    std::shared_ptr<const Json> payload;
    // A missing payload and an explicit null both give a message without one; another kind is
    // refused.
    if (const auto found = value.find("payload"); found != value.end() && !found->is_null()) {
        if (!found->is_object()) {
            throw FormatException(
                QStringLiteral("Field 'payload' must be Map<String, dynamic>, got %1").arg(jsonKindName(*found)));
        }
        // The frame's value is ours: its payload moves into the message instead of being copied.
        payload = std::make_shared<const Json>(std::move(*found));
    }
    // Only an absent timestamp falls back to `now`. One that is present but cannot be parsed fails
    // the frame.
    DateTime timestamp = now;
    if (const std::optional<QString> text = optionalString(value, QStringLiteral("timestamp"))) {
        const std::optional<DateTime> parsed = DateTime::tryParse(*text);
        if (!parsed) {
            // The text comes from the frame and may be long, so at most 64 characters of it go
            // into the message.
            throw FormatException(QStringLiteral("Invalid date format: %1").arg(text->left(64)));
        }
        timestamp = *parsed;
    }
    // Only the payload member was moved from, so "message_id" can still be read from `value` here.
    return WsSyncMessage(std::move(type), std::move(payload), timestamp.toUtc(),
                         optionalString(value, QStringLiteral("message_id")));
}

WsSyncMessage WsSyncMessage::fromWsMessage(const WsMessage& message) {
    // The payload is copied because `message` is constant and keeps its own. One that is not an
    // object makes the constructor throw.
    return WsSyncMessage(message.type(),
                         message.payload() != nullptr ? std::optional<Json>(*message.payload()) : std::nullopt,
                         message.timestamp(), message.messageId());
}

QString WsSyncMessage::toJson() const {
    // Written piece by piece: the bytes of the ordered object, the payload serialised straight into place.
    std::string out;
    // Only a starting capacity; the string grows past it when the payload needs more.
    out.reserve(m_payload ? 4096 : 96);
    out += "{\"type\":";
    appendSharingJsonString(out, m_type);
    if (m_payload) {
        out += ",\"payload\":";
        // Appends straight to `out`, where dump() would first build a second string as large as
        // the payload. The class lives in the library's detail namespace, so a library upgrade may
        // change it.
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                  Json::error_handler_t::replace);
        // No pretty printing and no ASCII escaping: the result is compact, and other characters
        // stay as UTF-8, which the fromUtf8 at the end expects.
        writer.dump(*m_payload, false, false, 0);
    }
    out += ",\"timestamp\":\"";
    // Needs no escaping, as an ISO 8601 time contains neither quotes nor backslashes.
    out += m_timestamp.toUtc().toIso8601String().toStdString();
    out += '"';
    if (m_messageId) {
        out += ",\"message_id\":";
        appendSharingJsonString(out, *m_messageId);
    }
    out += '}';
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// The same fields under the same conditions as toJson(), but as a JSON value with its own copy of
// the payload. A field added to one has to be added to the other.
Json WsSyncMessage::toValue() const {
    Json value = Json::object();
    value["type"] = m_type;
    if (m_payload) {
        value["payload"] = *m_payload;
    }
    value["timestamp"] = m_timestamp.toUtc().toIso8601String();
    if (m_messageId) {
        value["message_id"] = *m_messageId;
    }
    return value;
}

bool WsSyncMessage::operator==(const WsSyncMessage& other) const {
    // The pointer comparison settles two absent payloads and a shared one at once. Only two
    // separate objects are compared by content, and one absent against one present is unequal.
    const bool samePayload =
        m_payload == other.m_payload || (m_payload && other.m_payload && *m_payload == *other.m_payload);
    return m_type == other.m_type && samePayload && m_timestamp == other.m_timestamp &&
           m_messageId == other.m_messageId;
}

WsSyncMessage WsSyncMessage::joinRequest(const DateTime& now, const QString& accessCode, const QString& deviceId,
                                         const QString& deviceName, const QString& projectId) {
    Json p = Json::object();
    p["project_id"] = projectId;
    p["device_id"] = deviceId;
    p["device_name"] = deviceName;
    p["access_code"] = accessCode;
    // joinAccepted() writes the same number, so a change of version has to be made in both places.
    p["schema_version"] = 1;
    return sharingFrame(sharing_type::joinRequest, std::move(p), now);
}

WsSyncMessage WsSyncMessage::readyToReceive(const DateTime& now) {
    // With no payload the frame carries just the type and the timestamp.
    return sharingFrame(sharing_type::readyToReceive, std::nullopt, now);
}

WsSyncMessage WsSyncMessage::chunkReceived(const DateTime& now, qint64 chunkIndex, const QString& table) {
    Json p = Json::object();
    p["table"] = table;
    p["chunk_index"] = chunkIndex;
    return sharingFrame(sharing_type::chunkReceived, std::move(p), now);
}

// Here `reason` comes before `table`, though the payload lists them the other way round. Both are
// strings, so swapped arguments would compile.
WsSyncMessage WsSyncMessage::chunkRetry(const DateTime& now, qint64 chunkIndex, const QString& reason,
                                        const QString& table) {
    Json p = Json::object();
    p["table"] = table;
    p["chunk_index"] = chunkIndex;
    p["reason"] = reason;
    return sharingFrame(sharing_type::chunkRetry, std::move(p), now);
}

WsSyncMessage WsSyncMessage::readyForFiles(const DateTime& now) {
    return sharingFrame(sharing_type::readyForFiles, std::nullopt, now);
}

WsSyncMessage WsSyncMessage::fileResume(const DateTime& now, const QString& fileId, qint64 fromChunkIndex) {
    Json p = Json::object();
    p["file_id"] = fileId;
    // FileResumePayload reads a missing index as 0.
    p["from_chunk_index"] = fromChunkIndex;
    return sharingFrame(sharing_type::fileResume, std::move(p), now);
}

WsSyncMessage WsSyncMessage::fileAck(const DateTime& now, const QString& fileId) {
    Json p = Json::object();
    p["file_id"] = fileId;
    return sharingFrame(sharing_type::fileAck, std::move(p), now);
}

WsSyncMessage WsSyncMessage::syncReady(const DateTime& now, std::chrono::microseconds duration, qint64 importedRows) {
    Json p = Json::object();
    p["imported_rows"] = importedRows;
    // The cast drops the fraction: 1999 microseconds are sent as 1 ms, and 999 as 0.
    p["duration_ms"] = static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    return sharingFrame(sharing_type::syncReady, std::move(p), now);
}

// The access code comes before the device id, and the imported rows before the chunk index.
// Neighbours share a type, so the compiler does not catch a swap.
WsSyncMessage WsSyncMessage::resumeRequest(const DateTime& now, const QString& accessCode, const QString& deviceId,
                                           qint64 importedRows, qint64 lastChunkIndex, const QString& lastTable) {
    Json p = Json::object();
    p["device_id"] = deviceId;
    p["access_code"] = accessCode;
    p["last_table"] = lastTable;
    p["last_chunk_index"] = lastChunkIndex;
    p["imported_rows"] = importedRows;
    return sharingFrame(sharing_type::resumeRequest, std::move(p), now);
}

WsSyncMessage WsSyncMessage::pong(const DateTime& now) {
    return sharingFrame(sharing_type::pong, std::nullopt, now);
}

WsSyncMessage WsSyncMessage::joinAccepted(const DateTime& now, const QString& projectId, const QString& projectName,
                                          const QString& ownerDeviceName, const QString& ownerDeviceId,
                                          const QString& pairKey) {
    Json p = Json::object();
    p["project_id"] = projectId;
    p["project_name"] = projectName;
    p["schema_version"] = 1;
    // An empty name or id is left out of the frame; JoinAcceptedPayload reads the missing key as
    // an empty text, so the reader sees no difference.
    if (!ownerDeviceName.isEmpty()) {
        p["owner_device_name"] = ownerDeviceName;
    }
    if (!ownerDeviceId.isEmpty()) {
        p["owner_device_id"] = ownerDeviceId;
    }
    // Written even when empty, unlike the two owner fields above.
    p["pair_key"] = pairKey;
    return sharingFrame(sharing_type::joinAccepted, std::move(p), now);
}

WsSyncMessage WsSyncMessage::joinRejected(const DateTime& now, JoinRejectionReason reason) {
    Json p = Json::object();
    // Only the code is sent, so the optional "message" of JoinRejectedPayload stays unset for
    // frames made here.
    p["reason"] = reason.code();
    return sharingFrame(sharing_type::joinRejected, std::move(p), now);
}

WsSyncMessage WsSyncMessage::dbSyncChunk(const DateTime& now, const DbSyncChunk& chunk) {
    // Goes straight to a constructor because sharingFrame() takes an optional Json, and a payload
    // held by pointer would have to be copied into that.
    return WsSyncMessage(QString::fromLatin1(sharing_type::dbSyncChunk), chunk.sharedPayload(), now);
}

WsSyncMessage WsSyncMessage::dbSyncComplete(const DateTime& now, qint64 totalChunks, qint64 totalRows,
                                            qint64 durationMs) {
    Json p = Json::object();
    p["total_chunks"] = totalChunks;
    p["total_rows"] = totalRows;
    p["duration_ms"] = durationMs;
    return sharingFrame(sharing_type::dbSyncComplete, std::move(p), now);
}

WsSyncMessage WsSyncMessage::fileBegin(const DateTime& now, const FileBeginFields& fields) {
    Json p = Json::object();
    p["file_id"] = fields.fileId;
    p["file_type"] = fields.fileType;
    p["file_extension"] = fields.fileExtension;
    p["total_bytes"] = fields.totalBytes;
    // This key is camelCase while its neighbours use underscores. FileBeginPayload looks up
    // exactly this spelling and uses the value again when "overall_total_chunks" is missing.
    p["totalChunks"] = fields.totalChunks;
    p["chunk_bytes"] = fields.chunkBytes;
    p["overall_total_chunks"] = fields.overallTotalChunks;
    p["overall_chunk_offset"] = fields.overallChunkOffset;
    return sharingFrame(sharing_type::fileBegin, std::move(p), now);
}

WsSyncMessage WsSyncMessage::fileChunk(const DateTime& now, const QString& fileId, qint64 chunkIndex,
                                       qint64 totalChunks, const QString& chunkData) {
    Json p = Json::object();
    p["file_id"] = fileId;
    // FileChunkPayload looks up these two camelCase keys as they stand. A renamed key would raise
    // no error there; the number would just read as 0.
    p["chunkIndex"] = chunkIndex;
    p["totalChunks"] = totalChunks;
    // Writer and reader share this constant, so the data key cannot drift apart between them.
    p[kFileChunkDataKey] = chunkData;
    return sharingFrame(sharing_type::fileChunk, std::move(p), now);
}

WsSyncMessage WsSyncMessage::filesComplete(const DateTime& now, qint64 fileCount) {
    Json p = Json::object();
    // FilesCompletePayload keeps this optional, so a count of 0 sent here differs from no count.
    p["file_count"] = fileCount;
    return sharingFrame(sharing_type::filesComplete, std::move(p), now);
}

WsSyncMessage WsSyncMessage::resumeAccepted(const DateTime& now, const QString& resumeFromTable,
                                            qint64 resumeFromChunkIndex) {
    Json p = Json::object();
    p["resume_from_table"] = resumeFromTable;
    // The reader takes a missing index as 0, so leaving this out would look like a resume from
    // chunk 0.
    p["resume_from_chunk_index"] = resumeFromChunkIndex;
    return sharingFrame(sharing_type::resumeAccepted, std::move(p), now);
}

WsSyncMessage WsSyncMessage::transferStopped(const DateTime& now) {
    return sharingFrame(sharing_type::transferStopped, std::nullopt, now);
}

} // namespace tovrin
