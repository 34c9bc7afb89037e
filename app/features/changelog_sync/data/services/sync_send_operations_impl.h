#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/data/files/sync_send_operations_file_transfers.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class Clock;
class FrameQueue;
class PinnedDeviceStorage;
class SyncFileTransferService;
class WallClock;

// What the client's send phase moved.
struct SyncSendResult {
    qint64 appliedByPeer = 0;
    qint64 bytesSent = 0;
    bool filesPending = false;
    qint64 filesSent = 0;
    qint64 sentCount = 0;
};

// The client's sending half of a sync session: this device's change records due for the peer, in
// acknowledged pages of at most 100, then the files they name, "sync_complete", and the baseline moved.
class SyncSendOperationsImpl {
public:
    static constexpr std::chrono::milliseconds kAckTimeout{45000};
    static constexpr int kMaxResends = 3;

    using PhaseProgress = SyncSendOperationsFileTransfers::PhaseProgress;
    using BatchProgress = std::function<void(qint64 total, qint64 applied)>;

    SyncSendOperationsImpl(std::shared_ptr<ChangelogDatasource> datasource, std::shared_ptr<PinnedDeviceStorage> store,
                           std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                           std::shared_ptr<WallClock> wallClock, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<CategorizedLogger> log = nullptr);

    // Throws SyncProtocolException (schemaMismatch) for a peer below schema 2 before sending anything;
    // SyncTransferException (timeout) when a batch stays unacknowledged after its resends,
    // (transferFailed) when the connection closes while waiting or the answer is not "batch_ack";
    // SyncConnectionException (connectionLost) when a write fails. On any failure the baseline stays.
    QCoro::Task<SyncSendResult> sendOurChangelogsToPeer(PhaseProgress phaseProgress, BatchProgress batchProgress,
                                                        QString peerDeviceId, int peerSchemaVersion,
                                                        std::optional<SyncVclock> peerVclock, QString projectId,
                                                        QPointer<QWebSocket> socket, FrameQueue* frames,
                                                        DateTime runStart);

    // The first frame that answers: with an expected batch index, a "batch_ack" of another index is
    // skipped; any other frame is returned. The deadline holds for the whole wait.
    QCoro::Task<WsChangelogMessage> waitForAck(FrameQueue* frames, QString expectedType,
                                               std::chrono::milliseconds timeout, QString logContext,
                                               std::optional<qint64> expectedBatchIndex);

private:
    struct BatchStream;
    QCoro::Task<qint64> sendBatchWithAckRetry(QPointer<QWebSocket> socket, FrameQueue* frames, qint64 batchIndex,
                                              Json maps, qint64 batchSize, qint64 total);
    QCoro::Task<qint64> sendBatchAndWaitForAck(QPointer<QWebSocket> socket, FrameQueue* frames, qint64 batchIndex,
                                               Json maps, qint64 batchSize, qint64 total);
    void sendFrame(const QPointer<QWebSocket>& socket, const WsChangelogMessage& frame);

    std::shared_ptr<ChangelogDatasource> m_datasource;
    std::shared_ptr<PinnedDeviceStorage> m_store;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncSendOperationsFileTransfers m_fileTransfers;
};

} // namespace tovrin
