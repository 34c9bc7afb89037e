#pragma once

#include "core/util/completer.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/data/server/sync_pending_ack_orchestrator.h"
#include "features/changelog_sync/data/server/sync_server_handler_impl.h"
#include "features/changelog_sync/data/services/sync_client_connector_impl.h"
#include "features/changelog_sync/data/services/sync_progress_tracker_impl.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <QPointer>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace tovrin {

class ChangelogDatasource;
class ChangelogReplayRepository;
class Clock;
class DeviceIdentityService;
class ForegroundTaskManager;
class OutboundPeerLink;
class PeerProvider;
class PinnedDeviceStorage;
class RetryHandler;
class RetryJitter;
class SecureRandom;
class SyncAppliedChangesSourceImpl;
class SyncClientStateTracker;
class SyncFileTransferService;
class SyncMetricsRecorder;
class SyncSessionKeyStore;
class SyncTransferOperationsImpl;
class WallClock;

// Owns the session machinery and the bookkeeping of outbound runs. Each run is known by its own number,
// holds its own cancellation mark and socket, and its clean-up touches only those: cancelling one peer
// never reaches another's run, and a new run with a peer whose old run is still closing its socket keeps
// its own. A run is refused while the peer has one in flight; it ends completed, failed, timed out after
// 1800 s, or cancelled, and its stream closes after its clean-up.
class SyncRepositoryImpl final : public SyncRepository {
public:
    static constexpr std::chrono::seconds kRunBound{1800};
    static constexpr std::chrono::milliseconds kCloseWait{2000};
    // How long shutdown waits for cancelled runs to finish their clean-up, after their sockets closed.
    static constexpr std::chrono::milliseconds kShutdownRunWait{2000};

    using ClientSession = std::function<QCoro::Task<SyncRunSummary>(
        QString projectId, Peer peer, DateTime runStart, SyncClientConnectorImpl::CancelTest isCancelled,
        SyncClientConnectorImpl::Connected onConnected, SyncClientConnectorImpl::Progress progress)>;

    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<ForegroundTaskManager> foregroundTasks;
        // Closes a run's socket within a bound.
        std::shared_ptr<OutboundPeerLink> link;
        std::shared_ptr<SyncServerHandlerImpl> server;
        std::shared_ptr<SyncTransferOperationsImpl> transfer;
        // One outbound client session; the connector's performSync in the program.
        ClientSession clientSession;
        // Discovery's "this device's local address changed".
        Stream<Unit> localNetworkChanged;
        // The WebSocket server's disconnects of inbound clients.
        Stream<QString> clientDisconnected;
        std::shared_ptr<SyncAppliedChangesSourceImpl> appliedChanges;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncRepositoryImpl(Dependencies dependencies);
    ~SyncRepositoryImpl() override;
    SyncRepositoryImpl(const SyncRepositoryImpl&) = delete;
    SyncRepositoryImpl& operator=(const SyncRepositoryImpl&) = delete;

    Stream<SyncProgress> startSync(const Peer& peer, const QString& projectId) override;
    QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString> peerId = std::nullopt,
                                            bool sendAbortMessage = false) override;
    bool isSyncing() const override;

    QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                                                std::optional<SyncAcceptSigning> signing) override;
    QCoro::Task<FailureOr<qint64>> applyIncomingChangelogs(QList<Json> maps, QString projectId,
                                                           int schemaVersion) override;
    void reportIncomingApplied(const QString& projectId, qint64 applied) override;

    void deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied) override;
    void deliverFileAck(const QString& clientId, const QString& fileId) override;
    void deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex) override;

    // At quit: every outbound run cancelled as cancelSync does, then a bounded wait for their clean-up;
    // no run starts afterwards.
    QCoro::Task<void> shutdown();

private:
    struct OutboundRun;

    QCoro::Task<void> performSync(std::shared_ptr<OutboundRun> run, Peer peer);
    QCoro::Task<SyncRunSummary> boundedClientSync(std::shared_ptr<OutboundRun> run, Peer peer);
    void handleSyncCompleted(const OutboundRun& run, const SyncRunSummary& summary);
    void handleSyncException(const OutboundRun& run, const SyncException& error);
    void handleSyncTimeout(const OutboundRun& run);
    void handleUnexpectedSyncError(const OutboundRun& run, std::exception_ptr error);
    QCoro::Task<void> cleanupAfterSync(std::shared_ptr<OutboundRun> run);
    QCoro::Task<void> closeWithin(QPointer<QWebSocket> socket, QString peerId, bool duringCleanup);
    void forgetRun(qint64 number);
    bool hasActiveRun(const QString& peerId) const;
    void onLocalNetworkChanged();
    void onClientDisconnected(const QString& clientId);

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<SyncProgressTrackerImpl> m_tracker;
    SyncPendingAckOrchestrator m_acks;
    // The open runs by number, in the order they started.
    std::map<qint64, std::shared_ptr<OutboundRun>> m_runs;
    bool m_stopped = false;
    std::optional<Completer<void>> m_allRunsEnded;
    Subscription m_networkChanges;
    Subscription m_disconnects;
};

// What the program's repository is built from.
struct SyncRepositoryParts {
    std::shared_ptr<ChangelogDatasource> datasource;
    std::shared_ptr<ChangelogReplayRepository> replay;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<WallClock> wallClock;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<DeviceIdentityService> identity;
    std::shared_ptr<OutboundPeerLink> link;
    std::shared_ptr<PeerProvider> peers;
    std::shared_ptr<SyncFileTransferService> files;
    std::shared_ptr<ForegroundTaskManager> foregroundTasks;
    std::shared_ptr<SyncSessionKeyStore> keys;
    std::shared_ptr<SyncMetricsRecorder> metrics;
    std::shared_ptr<PinnedDeviceStorage> pins;
    std::shared_ptr<RetryHandler> retry;
    std::shared_ptr<SecureRandom> random;
    std::shared_ptr<RetryJitter> jitter;
    // The WebSocket server's sends and events; its disconnects reach the server session through the
    // repository, which fails the client's pending answers first.
    SyncServerChannel serverChannel;
    std::shared_ptr<SyncClientStateTracker> clientStates;
    Stream<Unit> localNetworkChanged;
    std::shared_ptr<SyncAppliedChangesSourceImpl> appliedChanges;
};

// The repository with its mapper, sending and receiving operations, server session and client session.
std::shared_ptr<SyncRepositoryImpl> createSyncRepository(SyncRepositoryParts parts);

} // namespace tovrin
