#pragma once

#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/services/database_export_service.h"

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class DatabaseExportService;
class OwnerSyncSession;
class TaggedLogger;
class WebSocketServerService;

// Where a database stream starts.
struct OwnerStreamRequest {
    QString joinerClientId;
    QString projectId;
    // First chunk index the joiner still needs (its last applied index + 1).
    qint64 resumeChunkIndex = -1;
    // Set (even empty) when the stream resumes an earlier one.
    std::optional<QString> resumeTable;
};

// Sends a project's snapshot to the admitted joiner as "db_sync_chunk" frames, then "db_sync_complete";
// holds while the joiner is away, follows it to a new connection, and goes back to the index a
// resuming joiner names. Also sends single chunks again on the joiner's request.
class OwnerDatabaseStreamer : public std::enable_shared_from_this<OwnerDatabaseStreamer> {
public:
    static constexpr std::chrono::milliseconds kPausePoll{500};
    // The next chunk waits while this much sent to the joiner is still unread: with one more frame on
    // top it stays below the server's limit for unread data, so a slow joiner is never cut off.
    static constexpr qint64 kMaxUnsentBytes = static_cast<qint64>(kWsTransportCapBytes);
    static constexpr std::chrono::milliseconds kDrainPoll{20};
    // How often one chunk is sent again on request.
    static constexpr int kMaxRetriesPerChunk = 3;
    // Chunks sent and not yet acknowledged: at most this many, and this many bytes of row text (beside
    // the one about to go). Half of what a joiner holds while its import catches up, so a joiner that
    // applies more slowly than the link carries is never sent what it would have to ask for again.
    static constexpr qint64 kMaxChunksInFlight = 128;
    static constexpr qint64 kMaxBytesInFlight = 16LL * 1024 * 1024;
    // How long the stream waits for the joiner's next acknowledgement. A joiner that has acknowledged
    // nothing by then is not waited for again in this share; one that has gets the next chunk anyway, so
    // the stream never stands still on a lost acknowledgement.
    static constexpr std::chrono::seconds kAckWait{10};

    OwnerDatabaseStreamer(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<WebSocketServerService> server,
                          std::shared_ptr<DatabaseExportService> exportService, std::shared_ptr<Scheduler> scheduler,
                          std::shared_ptr<WallClock> clock, std::shared_ptr<TaggedLogger> log);

    // Ends when the stream has ended; throws what the export or a send throws. Ends quietly when the
    // share it was started for is reset meanwhile.
    QCoro::Task<void> streamToJoiner(OwnerStreamRequest request);

    // Queues the chunk to be sent again (at most kMaxRetriesPerChunk times per index; false when refused)
    // and starts the re-sender when it is idle.
    bool requestRetry(const QString& projectId, const QString& table, qint64 chunkIndex);
    // Lets go of the snapshot reader kept for re-sends once no more are wanted (the files phase has
    // begun, or the share ended); a re-send under way lets go of it when it ends.
    void releaseRetryReader();

private:
    QCoro::Task<void> runRetries(QString projectId);

    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<DatabaseExportService> m_export;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    // Chunk index → the table the joiner named.
    QMap<qint64, QString> m_retryQueue;
    bool m_retryRunning = false;
    // Where re-sends read the snapshot: kept between batches, since a joiner whose import lags asks for
    // chunks lowest first, one after another; read again from the start only for a lower one.
    std::unique_ptr<ProjectSnapshotReader> m_retryReader;
    qint64 m_retryReaderAt = -1;
    quint64 m_retryReaderGeneration = 0;
};

} // namespace tovrin
