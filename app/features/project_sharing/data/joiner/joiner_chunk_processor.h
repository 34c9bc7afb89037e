#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/sync_protocol/chunked_file_receiver.h"
#include "core/util/completer.h"
#include "core/util/either.h"
#include "core/util/scheduler.h"
#include "core/util/serial_queue.h"
#include "features/project_sharing/data/joiner/joiner_sync_session.h"
#include "features/project_sharing/domain/entities/db_sync_chunk.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace tovrin {

class DatabaseImportService;
class SyncFileTransferService;
class TaggedLogger;
class WallClock;

// Receives the project once the user confirmed the join: the snapshot's chunks, applied strictly in
// index order and each checked, then the files, ending with "sync_ready". A receive timer guards both
// phases.
class JoinerChunkProcessor : public std::enable_shared_from_this<JoinerChunkProcessor> {
public:
    // Chunks held ahead of a missing one before the missing one is asked for again.
    static constexpr int kMaxWaitingChunks = 64;
    // Chunks held while the import is slower than the network, together with those asked for again to
    // fill the room, and the size of their rows' text held at most. More are not acknowledged: they are
    // remembered and asked for again ("chunk_retry") as the import makes room, lowest first. A snapshot of
    // a few hundred chunks is held whole while a slow disk catches up, so nothing comes twice.
    static constexpr int kMaxHeldChunks = 256;
    static constexpr qint64 kMaxHeldBytes = 32LL * 1024 * 1024;
    // Chunks remembered to be asked for again (an index and a table name each); beyond, a chunk left out
    // is only found missing at the end of the snapshot.
    static constexpr int kMaxDeferredChunks = 65536;
    static constexpr std::chrono::milliseconds kInitialReceiveTimeout{15000};
    static constexpr std::chrono::milliseconds kReceiveTimeout{30000};
    static constexpr std::chrono::milliseconds kCloseLimit{1000};

    // Where a resumed stream is to go on: the highest chunk applied together with every chunk before it
    // ("" and −1 when none is), and the rows imported so far.
    struct ResumePoint {
        QString table;
        qint64 chunkIndex = -1;
        qint64 importedRows = 0;
        bool operator==(const ResumePoint&) const = default;
    };

    JoinerChunkProcessor(std::shared_ptr<JoinerSyncSession> session, std::shared_ptr<DatabaseImportService> import,
                         std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Scheduler> scheduler,
                         std::shared_ptr<const WallClock> wallClock, std::shared_ptr<TaggedLogger> log);

    // ---- message handlers (the router's) ----
    void handleDbChunk(const WsSyncMessage& message);
    void handleSyncComplete(const WsSyncMessage& message);
    void handleFileBegin(const WsSyncMessage& message);
    void handleFileChunk(const WsSyncMessage& message);
    void handleFilesComplete(const WsSyncMessage& message);

    void startChunkTimer();
    void cancelChunkTimer();

    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive();
    QCoro::Task<FailureOr<Unit>> cancelJoin();

    // A new join begins: nothing of the last one's reception is kept.
    void resetForJoin();
    // Read once the imports under way have ended.
    QCoro::Task<ResumePoint> resumePoint();
    // The connection the files came on is gone: their partial files stay, to be resumed.
    void connectionClosed(const QString& connection);
    // Ends the join for good after a failure: no reconnect, the import aborted (the earlier copy comes
    // back), the connection closed.
    QCoro::Task<void> endJoinAfterFailure();

private:
    struct Completion {
        qint64 totalRows = 0;
        qint64 durationMs = 0;
        bool missingAsked = false;
    };

    bool isCurrent(quint64 generation) const { return m_session->generation == generation; }
    void onReceiveTimeout();
    void pump();
    QCoro::Task<void> runPump(quint64 generation);
    QCoro::Task<void> finishDatabasePhase(quint64 generation);
    QCoro::Task<void> whenImportsIdle();
    // The first index from the next one to apply on that is neither applied, under way nor held.
    qint64 firstGap() const;
    qint64 waitingBehindGap(qint64 gap) const;
    bool snapshotMissing() const;
    void askForMissing();
    // Remembers a chunk left out for want of room, to be asked for again.
    void deferChunk(qint64 index, const QString& table);
    bool heldIsFull() const;
    // Asks again for the lowest deferred chunks that fit in the room left.
    void askForDeferred();
    void updateProgress(const DbSyncChunk& chunk);
    void raiseFileProgress(qint64 chunksDone);
    void appendFileStep(std::function<QCoro::Task<void>()> step);
    QCoro::Task<void> finishFiles(quint64 generation);
    QCoro::Task<void> abortImport();

    std::shared_ptr<JoinerSyncSession> m_session;
    std::shared_ptr<DatabaseImportService> m_import;
    std::unique_ptr<ChunkedFileReceiver> m_receiver;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;

    Timer m_chunkTimer;
    // A checked chunk not yet applied, with the text size of its rows.
    struct HeldChunk {
        DbSyncChunk chunk;
        qint64 bytes = 0;
    };
    // Checked chunks not yet applied, by index; every index below m_nextIndex is applied.
    std::map<qint64, HeldChunk> m_held;
    // The text size of the rows in m_held.
    qint64 m_heldBytes = 0;
    qint64 m_nextIndex = 0;
    std::optional<qint64> m_importing;
    QString m_lastAppliedTable;
    // Tables of chunks known but not applied (a failed check or import), for asking them again.
    QHash<qint64, QString> m_tableOfMissing;
    // Chunks left out because the queue was full (index → table), not yet asked for again.
    std::map<qint64, QString> m_deferred;
    // Deferred chunks asked for again and not yet come: each keeps a place in the queue.
    std::map<qint64, QString> m_requested;
    qint64 m_snapshotTotal = 0;
    bool m_pumping = false;
    Completer<void> m_idle;
    bool m_dbCompleteSeen = false;
    std::optional<Completion> m_completion;
    bool m_filesCompleteSeen = false;

    qint64 m_overallTotalChunks = 0;
    qint64 m_overallChunkOffset = 0;
    std::unique_ptr<SerialQueue> m_fileChain = std::make_unique<SerialQueue>();
    qint64 m_ownerTotalRows = 0;
    qint64 m_ownerDurationMs = 0;
};

} // namespace tovrin
