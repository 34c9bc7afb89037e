#pragma once

#include "core/util/json_fwd.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tovrin {

// What a reader takes from each hand-over message's payload, with the value a missing key (or JSON null)
// stands for. Every read throws FormatException for a present key of another kind than listed; the
// handler that reads it gives up, and nothing is sent back.

// "join_request", read by the owner; "project_id" is not read.
struct JoinRequestPayload {
    QString deviceId;
    QString deviceName;
    QString accessCode;
    std::optional<qint64> schemaVersion;
    std::optional<QString> userId;
    static JoinRequestPayload read(const Json& payload);
};

// "join_accepted", read by the joiner.
struct JoinAcceptedPayload {
    QString projectId;
    QString projectName;
    std::optional<qint64> schemaVersion;
    QString ownerDeviceName;
    QString ownerDeviceId;
    std::optional<QString> pairKey;
    static JoinAcceptedPayload read(const Json& payload);
};

// "join_rejected": "reason" defaults to "unknown".
struct JoinRejectedPayload {
    QString reason;
    std::optional<QString> message;
    static JoinRejectedPayload read(const Json& payload);
};

// "chunk_received" and "chunk_retry" (which adds "reason").
struct ChunkAckPayload {
    QString table;
    qint64 chunkIndex = 0;
    QString reason;
    static ChunkAckPayload read(const Json& payload);
};

// "db_sync_complete"; "total_chunks" is carried but not needed by the joiner.
struct DbSyncCompletePayload {
    std::optional<qint64> totalChunks;
    qint64 totalRows = 0;
    qint64 durationMs = 0;
    static DbSyncCompletePayload read(const Json& payload);
};

// "sharing_file_begin": "file_type" defaults to "image", "overall_total_chunks" to "totalChunks";
// "chunk_bytes" is not read.
struct FileBeginPayload {
    QString fileId;
    QString fileType;
    QString fileExtension;
    qint64 totalBytes = 0;
    qint64 totalChunks = 0;
    qint64 overallTotalChunks = 0;
    qint64 overallChunkOffset = 0;
    static FileBeginPayload read(const Json& payload);
};

// "sharing_file_resume".
struct FileResumePayload {
    QString fileId;
    qint64 fromChunkIndex = 0;
    static FileResumePayload read(const Json& payload);
};

// "sharing_file_chunk".
struct FileChunkPayload {
    QString fileId;
    qint64 chunkIndex = 0;
    qint64 totalChunks = 0;
    QString chunkData;
    static FileChunkPayload read(const Json& payload);
};

// "sharing_file_ack".
struct FileAckPayload {
    QString fileId;
    static FileAckPayload read(const Json& payload);
};

// "sharing_files_complete".
struct FilesCompletePayload {
    std::optional<qint64> fileCount;
    static FilesCompletePayload read(const Json& payload);
};

// "sync_ready".
struct SyncReadyPayload {
    qint64 importedRows = 0;
    qint64 durationMs = 0;
    static SyncReadyPayload read(const Json& payload);
};

// "transfer_resume_request": "last_chunk_index" defaults to -1.
struct ResumeRequestPayload {
    QString deviceId;
    QString accessCode;
    QString lastTable;
    qint64 lastChunkIndex = -1;
    qint64 importedRows = 0;
    static ResumeRequestPayload read(const Json& payload);
};

// "transfer_resume_accepted".
struct ResumeAcceptedPayload {
    QString resumeFromTable;
    qint64 resumeFromChunkIndex = 0;
    static ResumeAcceptedPayload read(const Json& payload);
};

} // namespace tovrin
