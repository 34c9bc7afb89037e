#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/date_time.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/join_rejection_reason.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

// The message types of a project hand-over, as written in "type".
namespace sharing_type {
inline constexpr char joinRequest[] = "join_request";
inline constexpr char joinAccepted[] = "join_accepted";
inline constexpr char joinRejected[] = "join_rejected";
inline constexpr char readyToReceive[] = "ready_to_receive";
inline constexpr char dbSyncChunk[] = "db_sync_chunk";
inline constexpr char chunkReceived[] = "chunk_received";
inline constexpr char chunkRetry[] = "chunk_retry";
inline constexpr char dbSyncComplete[] = "db_sync_complete";
inline constexpr char readyForFiles[] = "sharing_ready_for_files";
inline constexpr char fileBegin[] = "sharing_file_begin";
inline constexpr char fileResume[] = "sharing_file_resume";
inline constexpr char fileChunk[] = "sharing_file_chunk";
inline constexpr char fileAck[] = "sharing_file_ack";
inline constexpr char filesComplete[] = "sharing_files_complete";
inline constexpr char syncReady[] = "sync_ready";
inline constexpr char resumeRequest[] = "transfer_resume_request";
inline constexpr char resumeAccepted[] = "transfer_resume_accepted";
inline constexpr char transferStopped[] = "transfer_stopped";
inline constexpr char transferPause[] = "transfer_pause";
inline constexpr char transferResume[] = "transfer_resume";
inline constexpr char ping[] = "ping";
inline constexpr char pong[] = "pong";
} // namespace sharing_type

// Whether a type belongs to change synchronisation, pairing or pin signals, which may share a sharing
// connection and which both sharing dispatchers leave alone.
bool isChangelogSyncMessageType(QStringView type);

// The envelope of one hand-over message. Immutable; the payload is shared between copies. Never
// carries a signature.
class WsSyncMessage {
public:
    // payload, when given, must be a JSON object.
    WsSyncMessage(QString type, std::optional<Json> payload, DateTime timestamp,
                  std::optional<QString> messageId = std::nullopt);
    // Around a payload object that is shared, not copied (a snapshot chunk's rows).
    WsSyncMessage(QString type, std::shared_ptr<const Json> payload, DateTime timestamp,
                  std::optional<QString> messageId = std::nullopt);

    // One received frame's text. "type" text; "payload" an object, absent or null; "timestamp" ISO-8601
    // text (taken to UTC), absent or null for `now`; "message_id" text, absent or null; anything else
    // ("sig") ignored. Frames above the socket's length or nesting limit are refused too. Throws
    // FormatException.
    static WsSyncMessage fromJson(const QString& text, const DateTime& now);
    // The same from an already parsed frame value.
    static WsSyncMessage fromValue(const Json& value, const DateTime& now);
    static WsSyncMessage fromValue(Json&& value, const DateTime& now);
    // What the server's own envelope holds; its signature, if any, is dropped.
    static WsSyncMessage fromWsMessage(const WsMessage& message);

    const QString& type() const { return m_type; }
    // The payload object, or nullptr.
    const Json* payload() const { return m_payload.get(); }
    const std::shared_ptr<const Json>& sharedPayload() const { return m_payload; }
    const DateTime& timestamp() const { return m_timestamp; }
    const std::optional<QString>& messageId() const { return m_messageId; }

    // Compact JSON: "type", "payload" (when there is one), "timestamp" (UTC, ISO-8601 with milliseconds,
    // microseconds when not zero, and "Z"), "message_id" (when set). The one writer of sharing frames,
    // for both sides.
    QString toJson() const;
    // The same frame as a JSON value, its keys in that order: what toJson() writes, for a writer that
    // fills in a long value of the payload afterwards (a file chunk's base64).
    Json toValue() const;

    bool operator==(const WsSyncMessage& other) const;

    // ---- written by the joiner ----
    static WsSyncMessage joinRequest(const DateTime& now, const QString& accessCode, const QString& deviceId,
                                     const QString& deviceName, const QString& projectId);
    static WsSyncMessage readyToReceive(const DateTime& now);
    static WsSyncMessage chunkReceived(const DateTime& now, qint64 chunkIndex, const QString& table);
    static WsSyncMessage chunkRetry(const DateTime& now, qint64 chunkIndex, const QString& reason,
                                    const QString& table);
    static WsSyncMessage readyForFiles(const DateTime& now);
    static WsSyncMessage fileResume(const DateTime& now, const QString& fileId, qint64 fromChunkIndex);
    static WsSyncMessage fileAck(const DateTime& now, const QString& fileId);
    // "duration_ms" is the duration in whole milliseconds, truncated.
    static WsSyncMessage syncReady(const DateTime& now, std::chrono::microseconds duration, qint64 importedRows);
    static WsSyncMessage resumeRequest(const DateTime& now, const QString& accessCode, const QString& deviceId,
                                       qint64 importedRows, qint64 lastChunkIndex, const QString& lastTable);
    // The answer to "ping".
    static WsSyncMessage pong(const DateTime& now);

    // ---- written by the owner ----
    // The owner's name and id are written only when not empty.
    static WsSyncMessage joinAccepted(const DateTime& now, const QString& projectId, const QString& projectName,
                                      const QString& ownerDeviceName, const QString& ownerDeviceId,
                                      const QString& pairKey);
    static WsSyncMessage joinRejected(const DateTime& now, JoinRejectionReason reason);
    static WsSyncMessage dbSyncChunk(const DateTime& now, const DbSyncChunk& chunk);
    static WsSyncMessage dbSyncComplete(const DateTime& now, qint64 totalChunks, qint64 totalRows, qint64 durationMs);
    struct FileBeginFields {
        QString fileId;
        QString fileType;
        QString fileExtension;
        qint64 totalBytes = 0;
        qint64 totalChunks = 0;
        qint64 chunkBytes = 1048576;
        qint64 overallTotalChunks = 0;
        qint64 overallChunkOffset = 0;
    };
    static WsSyncMessage fileBegin(const DateTime& now, const FileBeginFields& fields);
    // The payload key of a file chunk's base64.
    static constexpr char kFileChunkDataKey[] = "chunk_data";
    static WsSyncMessage fileChunk(const DateTime& now, const QString& fileId, qint64 chunkIndex, qint64 totalChunks,
                                   const QString& chunkData);
    static WsSyncMessage filesComplete(const DateTime& now, qint64 fileCount);
    static WsSyncMessage resumeAccepted(const DateTime& now, const QString& resumeFromTable,
                                        qint64 resumeFromChunkIndex);
    static WsSyncMessage transferStopped(const DateTime& now);

private:
    QString m_type;
    std::shared_ptr<const Json> m_payload;
    DateTime m_timestamp;
    std::optional<QString> m_messageId;
};

} // namespace tovrin
