/*
 * Reads the JSON payloads of the hand-over messages into plain structs. Each read() first insists
 * on an object, then takes its fields through helpers that put a default in place of an absent
 * value, or keeps an optional where absence must stay visible. No key is required and no range is
 * checked, so an empty object gives a struct of defaults and judging the values is left to the
 * handler.
 */
#include "features/project_sharing/domain/entities/sharing_payloads.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

namespace tovrin {

namespace {

// Without a fallback an absent text reads as empty, so the caller cannot tell it from one sent
// empty. Fields where that matters call optionalString directly.
QString sharingText(const Json& payload, const char* key, const QString& fallback = QString()) {
    return optionalString(payload, QString::fromLatin1(key), fallback).value_or(fallback);
}

qint64 sharingInt(const Json& payload, const char* key, qint64 fallback) {
    return optionalInt(payload, QString::fromLatin1(key)).value_or(fallback);
}

// Has to run before the field lookups: an array, a number or null then fails with a message that
// names its kind.
void requireSharingObject(const Json& payload) {
    if (!payload.is_object()) {
        throw FormatException(QStringLiteral("Payload must be a JSON object, got %1").arg(jsonKindName(payload)));
    }
}

} // namespace

JoinRequestPayload JoinRequestPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // The values are matched to the struct by position. Neighbouring fields share a type, so a
    // swap here or in the struct would still compile.
    return {sharingText(payload, "device_id"), sharingText(payload, "device_name"), sharingText(payload, "access_code"),
            optionalInt(payload, QStringLiteral("schema_version")), optionalString(payload, QStringLiteral("user_id"))};
}

JoinAcceptedPayload JoinAcceptedPayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {sharingText(payload, "project_id"),
            sharingText(payload, "project_name"),
            optionalInt(payload, QStringLiteral("schema_version")),
            sharingText(payload, "owner_device_name"),
            sharingText(payload, "owner_device_id"),
            optionalString(payload, QStringLiteral("pair_key"))};
}

JoinRejectedPayload JoinRejectedPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // The reason stays raw text; JoinRejectionReason::fromCode() can turn it, default included,
    // into a reason.
    return {sharingText(payload, "reason", QStringLiteral("unknown")),
            optionalString(payload, QStringLiteral("message"))};
}

ChunkAckPayload ChunkAckPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // Serves both acknowledgements: a "chunk_received" has no reason, which reads as empty.
    return {sharingText(payload, "table"), sharingInt(payload, "chunk_index", 0), sharingText(payload, "reason")};
}

DbSyncCompletePayload DbSyncCompletePayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {optionalInt(payload, QStringLiteral("total_chunks")), sharingInt(payload, "total_rows", 0),
            sharingInt(payload, "duration_ms", 0)};
}

FileBeginPayload FileBeginPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // Read first because it is also the fallback for the overall total. With "totalChunks" 5 and
    // no overall keys the result is a total of 5 at offset 0, as if this file were the whole
    // transfer.
    const qint64 totalChunks = sharingInt(payload, "totalChunks", 0);
    return {sharingText(payload, "file_id"),
            sharingText(payload, "file_type", QStringLiteral("image")),
            sharingText(payload, "file_extension"),
            sharingInt(payload, "total_bytes", 0),
            totalChunks,
            sharingInt(payload, "overall_total_chunks", totalChunks),
            sharingInt(payload, "overall_chunk_offset", 0)};
}

FileResumePayload FileResumePayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {sharingText(payload, "file_id"), sharingInt(payload, "from_chunk_index", 0)};
}

FileChunkPayload FileChunkPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // The data is handed on as the text that arrived, without decoding.
    return {sharingText(payload, "file_id"), sharingInt(payload, "chunkIndex", 0),
            sharingInt(payload, "totalChunks", 0), sharingText(payload, WsSyncMessage::kFileChunkDataKey)};
}

FileAckPayload FileAckPayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {sharingText(payload, "file_id")};
}

FilesCompletePayload FilesCompletePayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {optionalInt(payload, QStringLiteral("file_count"))};
}

SyncReadyPayload SyncReadyPayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {sharingInt(payload, "imported_rows", 0), sharingInt(payload, "duration_ms", 0)};
}

ResumeRequestPayload ResumeRequestPayload::read(const Json& payload) {
    requireSharingObject(payload);
    // The -1 keeps a request without an index apart from one that names chunk 0.
    return {sharingText(payload, "device_id"), sharingText(payload, "access_code"), sharingText(payload, "last_table"),
            sharingInt(payload, "last_chunk_index", -1), sharingInt(payload, "imported_rows", 0)};
}

ResumeAcceptedPayload ResumeAcceptedPayload::read(const Json& payload) {
    requireSharingObject(payload);
    return {sharingText(payload, "resume_from_table"), sharingInt(payload, "resume_from_chunk_index", 0)};
}

} // namespace tovrin
