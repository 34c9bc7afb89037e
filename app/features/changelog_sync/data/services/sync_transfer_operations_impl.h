#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/files/sync_file_frame_receiver.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class ChangelogReplayRepository;
class Clock;
class FrameQueue;
class PinnedDeviceStorage;
class SyncChangelogMapper;
class SyncFileTransferService;
class WallClock;
class WsChangelogMessage;

// What the client's receive loop brought in.
struct SyncReceiveResult {
    // Received change records newly stored.
    qint64 applied = 0;
    // "vclock_backfill_sent" of the server's completion.
    std::optional<qint64> backfillSent;
    // The server's completion said some of its files timed out.
    bool filesPending = false;
};

// The receiving half of a sync session and the one road by which received change records enter the
// database: the client's receive loop (batches applied and acknowledged one at a time, the resume hash
// kept, files taken in) and the apply pipeline that both client and server use.
class SyncTransferOperationsImpl {
public:
    static constexpr qsizetype kMaxBatchSize = 500;
    static constexpr std::chrono::seconds kReceiveIdle{45};

    // (phase, total, applied, the run's start time) of the run's progress.
    using Progress = std::function<void(SyncPhase phase, qint64 total, qint64 applied, const DateTime& runStart)>;
    using CancelTest = std::function<bool()>;

    SyncTransferOperationsImpl(std::shared_ptr<ChangelogReplayRepository> replay,
                               std::shared_ptr<ChangelogDatasource> datasource,
                               std::shared_ptr<PinnedDeviceStorage> store, std::shared_ptr<SyncChangelogMapper> mapper,
                               std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                               std::shared_ptr<const WallClock> wallClock, Progress progress = {},
                               std::shared_ptr<CategorizedLogger> log = nullptr);

    // Reads the server's frames until "sync_complete". Throws SyncTransferException on a peer silent for
    // 45 s (timeout), an "error" frame or a stream that ends first (transferFailed);
    // SyncProtocolException (protocolError) on a batch above 500 records (the socket closed with 1003
    // first) or a failed apply transaction. A cancelled run returns what was applied so far. `progress`,
    // when given, takes this run's reports instead of the one given at construction.
    QCoro::Task<SyncReceiveResult> receiveAndApplyBatches(FrameQueue* frames, QPointer<QWebSocket> socket,
                                                          DateTime runStart, CancelTest isCancelled,
                                                          QString peerDeviceId, QString projectId, int schemaVersion,
                                                          Progress progress = {});

    // Parses, drops what is not this session's (another project, a type the schema does not carry) and
    // what is stored already, and replays the rest in one transaction that also stores it. Returns the
    // number of received records stored. Replay failures of single entries are logged and stored (they
    // wait to be retried); only a transaction that throws stores nothing, and is raised as
    // SyncProtocolException "batch_apply_failed: …" (protocolError).
    QCoro::Task<qint64> applyChangelogs(QList<Json> maps, QString projectId, int schemaVersion,
                                        std::optional<DateTime> runStart = std::nullopt, Progress progress = {});

    // The images and attachments the project's records name whose files are missing here.
    QCoro::Task<std::pair<QStringList, QStringList>> findMissingFilesForProject(QString projectId);

private:
    QCoro::Task<qint64> handleBatch(WsChangelogMessage frame, QPointer<QWebSocket> socket, DateTime runStart,
                                    qint64 appliedSoFar, QString peerDeviceId, QString projectId, int schemaVersion,
                                    Progress progress);
    void sendFrame(const QPointer<QWebSocket>& socket, const WsChangelogMessage& frame);
    void emitProgress(const Progress& progress, SyncPhase phase, qint64 total, qint64 applied,
                      const DateTime& runStart) const;

    std::shared_ptr<ChangelogReplayRepository> m_replay;
    std::shared_ptr<ChangelogDatasource> m_datasource;
    std::shared_ptr<PinnedDeviceStorage> m_store;
    std::shared_ptr<SyncChangelogMapper> m_mapper;
    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<const WallClock> m_wallClock;
    Progress m_progress;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncFileFrameReceiver m_fileFrames;
    // The file phase's overall chunk figures, for progress only; the last "file_begin" sets them.
    qint64 m_overallTotalChunks = 0;
    qint64 m_overallChunkOffset = 0;
};

} // namespace tovrin
