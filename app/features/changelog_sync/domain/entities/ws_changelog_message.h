#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/date_time.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tovrin {

// The frame of every sync, pairing and pin-state message. A view over the server's envelope: the same
// keys, written by the same one writer, so a frame built by either type reads back as the other.
class WsChangelogMessage {
public:
    static constexpr int kSchemaVersion = 3;
    static constexpr int kMinSupportedSchemaVersion = 2;
    static constexpr int kMaxSupportedSchemaVersion = 3;

    // payload, when given, must be a JSON object.
    WsChangelogMessage(QString type, std::optional<Json> payload, DateTime timestamp,
                       std::optional<QString> messageId = std::nullopt, std::optional<QString> sig = std::nullopt);
    explicit WsChangelogMessage(WsMessage envelope);

    // One frame's text. A frame without "timestamp" is stamped with `now`. Throws FormatException for
    // text that is no JSON, a value that is no object, or a field of the wrong kind.
    static WsChangelogMessage fromJson(const QString& text, const DateTime& now);
    // The same from a frame already parsed by the socket's frame rule.
    static WsChangelogMessage fromValue(const Json& value, const DateTime& now);

    const WsMessage& envelope() const { return m_envelope; }
    const QString& type() const { return m_envelope.type(); }
    // The payload object, or nullptr.
    const Json* payload() const { return m_envelope.payload(); }
    const DateTime& timestamp() const { return m_envelope.timestamp(); }
    const std::optional<QString>& messageId() const { return m_envelope.messageId(); }
    const std::optional<QString>& sig() const { return m_envelope.sig(); }

    // Keys in the envelope's order: "type", "timestamp", "payload", "message_id", "sig", the optional
    // ones only when set.
    Json toMap() const;
    QString toJson() const { return m_envelope.toJson(); }

    WsChangelogMessage withSignature(QString sig) const;

    // The text both sides sign: type, payload, timestamp and message id, never "sig".
    QString canonicalText() const;
    // A copy carrying the HMAC of canonicalText() with `pairKey`. Throws StateError for a short key.
    WsChangelogMessage signedWith(const QByteArray& pairKey) const;
    // Whether "sig" is the HMAC of this frame's canonical text with `pairKey` (constant-time compare).
    bool hasValidSignature(const QByteArray& pairKey) const;
    // A "sync_accept" answers one request only: its "session_id" must be the request's, and the
    // signature covers it, so an accept recorded from another session is refused.
    bool isValidAcceptFor(const QString& requestSessionId, const QByteArray& pairKey) const;

    bool operator==(const WsChangelogMessage& other) const { return m_envelope == other.m_envelope; }

    // ---- named constructors ----

    struct SyncRequestFields {
        QString projectId;
        DateTime lastSyncedAt;
        QString deviceId;
        qint64 changelogCount = 0;
        std::optional<QString> pinnedDeviceId;
        std::optional<QString> lastAppliedHash;
        QString sessionId;
        QStringList missingImageIds;
        QStringList missingAttachmentIds;
        SyncVclock vclock;
        bool vclockBackfill = false;
        std::optional<qint64> logicalActionCount;
    };
    static WsChangelogMessage syncRequest(const DateTime& timestamp, const SyncRequestFields& fields);

    struct SyncAcceptFields {
        QString deviceId;
        qint64 changelogCount = 0;
        int negotiatedSchemaVersion = kSchemaVersion;
        SyncVclock vclock;
        bool vclockBackfillAccepted = false;
        std::optional<qint64> logicalActionCount;
        // The request's session id, echoed so that the signed accept binds to that one session.
        std::optional<QString> sessionId;
    };
    static WsChangelogMessage syncAccept(const DateTime& timestamp, const SyncAcceptFields& fields);

    static WsChangelogMessage syncReject(const DateTime& timestamp, int peerSchemaVersion);
    // Reason-only form of the request gate: a gate reason or "unauthenticated".
    static WsChangelogMessage syncRejectReason(const DateTime& timestamp, const QString& reason);
    // The client's abort ("User cancelled").
    static WsChangelogMessage syncAbort(const DateTime& timestamp);

    static WsChangelogMessage batchChangelog(const DateTime& timestamp, qint64 batchIndex, qint64 batchSize,
                                             qint64 total, const Json& changelogs);
    static WsChangelogMessage batchAck(const DateTime& timestamp, qint64 batchIndex, qint64 applied,
                                       std::optional<qint64> duplicateCount = std::nullopt);
    // The client's completion, "A→B".
    static WsChangelogMessage syncComplete(const DateTime& timestamp, qint64 itemsSynced,
                                           std::chrono::milliseconds duration, bool hasFileTransferErrors = false);
    // The server's completion, "B→A", duration 0.
    static WsChangelogMessage serverSyncComplete(const DateTime& timestamp, qint64 itemsSynced,
                                                 bool hasFileTransferErrors = false,
                                                 std::optional<qint64> vclockBackfillSent = std::nullopt);

    struct FileBeginFields {
        QString imageId;
        QString fileType;
        QString fileExtension;
        qint64 totalBytes = 0;
        qint64 totalChunks = 0;
        qint64 chunkBytes = 0;
        qint64 overallTotalChunks = 0;
        qint64 overallChunkOffset = 0;
    };
    static WsChangelogMessage fileBegin(const DateTime& timestamp, const FileBeginFields& fields);
    // "chunkData" is empty: the file transfer service fills it before encoding.
    static WsChangelogMessage fileChunk(const DateTime& timestamp, const QString& imageId, qint64 chunkIndex,
                                        qint64 totalChunks);
    static WsChangelogMessage fileResume(const DateTime& timestamp, const QString& imageId, qint64 fromChunkIndex);
    static WsChangelogMessage fileAck(const DateTime& timestamp, const QString& imageId);
    static WsChangelogMessage fileTransferComplete(const DateTime& timestamp, qint64 fileCount);

    static WsChangelogMessage pairRequest(const DateTime& timestamp, const QString& fromDeviceId,
                                          const QString& projectId, const QString& requestId,
                                          const std::optional<QString>& fromIp = std::nullopt,
                                          std::optional<qint64> fromPort = std::nullopt);
    static WsChangelogMessage pairRequestAck(const DateTime& timestamp, const QString& requestId);
    static WsChangelogMessage pairResponse(const DateTime& timestamp, const QString& requestId, bool accepted,
                                           const std::optional<QString>& pairKey = std::nullopt,
                                           const std::optional<QString>& reason = std::nullopt);
    static WsChangelogMessage pairRevoked(const DateTime& timestamp, const QString& fromDeviceId,
                                          const QString& projectId);

    struct PinChangedFields {
        QString deviceId;
        std::optional<qint64> wsPort;
        std::optional<QString> newPinnedDeviceId;
        std::optional<QString> previousPinnedDeviceId;
        std::optional<QString> projectId;
        qint64 ts = 0;
        qint64 seq = 0;
        bool isSnapshot = false;
    };
    static WsChangelogMessage pinChanged(const DateTime& timestamp, const PinChangedFields& fields);

    // ---- types read from older peers, never sent ----

    struct LegacyChangelog {
        Json changelog; // one change-record wire map
        std::optional<qint64> total;
    };
    struct LegacyFileTransfer {
        QString imageId;
        QString fileContent; // base64
        QString fileExtension;
        QString fileType;
    };
    // Each throws FormatException for a payload of the wrong shape.
    LegacyChangelog readChangelog() const;
    std::optional<QString> readErrorMessage() const;
    LegacyFileTransfer readFileTransfer() const;

private:
    WsMessage m_envelope;
};

// Message types, as written in "type".
namespace ws_type {
inline constexpr char syncRequest[] = "sync_request";
inline constexpr char syncAccept[] = "sync_accept";
inline constexpr char syncReject[] = "sync_reject";
inline constexpr char syncAbort[] = "sync_abort";
inline constexpr char syncComplete[] = "sync_complete";
inline constexpr char batchChangelog[] = "batch_changelog";
inline constexpr char batchAck[] = "batch_ack";
inline constexpr char fileBegin[] = "file_begin";
inline constexpr char fileChunk[] = "file_chunk";
inline constexpr char fileResume[] = "file_resume";
inline constexpr char fileAck[] = "file_ack";
inline constexpr char fileTransferComplete[] = "file_transfer_complete";
inline constexpr char pairRequest[] = "pair_request";
inline constexpr char pairRequestAck[] = "pair_request_ack";
inline constexpr char pairResponse[] = "pair_response";
inline constexpr char pairRevoked[] = "pair_revoked";
inline constexpr char pinChanged[] = "pin_changed";
inline constexpr char ping[] = "ping";
inline constexpr char pong[] = "pong";
// Read from older peers, never sent.
inline constexpr char changelog[] = "changelog";
inline constexpr char error[] = "error";
inline constexpr char fileTransfer[] = "file_transfer";
} // namespace ws_type

} // namespace tovrin
