#pragma once

#include "core/domain/services/sync/sync_baseline_cursor.h"
#include "core/error/handling/failures.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/data/datasources/changelog_query_terms.h"
#include "features/changelog_sync/data/files/sync_server_handler_file_operations.h"
#include "features/changelog_sync/data/server/sync_pending_ack_orchestrator.h"
#include "features/changelog_sync/data/server/sync_request_parser.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class Clock;
class DeviceIdentityService;
class PinnedDeviceStorage;
class Scheduler;
class SyncClientStateTracker;
class SyncFileTransferService;
class WebSocketServerService;

// How the server reaches its clients: the WebSocket server's sends, disconnect, connection test and
// its disconnect events (which may name one client twice).
struct SyncServerChannel {
    std::function<QCoro::Task<void>(QString clientId, WsMessage message)> sendToClient;
    std::function<QCoro::Task<void>(QString clientId, QString json)> sendRawJsonToClient;
    std::function<QCoro::Task<void>(QString clientId)> disconnectClient;
    std::function<bool(const QString& clientId)> isClientConnected;
    Stream<QString> clientDisconnected;
};

// The channel over this device's WebSocket server; it does not keep the server alive.
SyncServerChannel serverChannelOf(const std::shared_ptr<WebSocketServerService>& server);

// The waits for the clients' answers, shared with whoever delivers those answers.
struct SyncServerPendingAcks {
    // Per client: batch index → the applied count of its "batch_ack".
    std::shared_ptr<PendingAckMap<qint64, qint64>> batchAcks = std::make_shared<PendingAckMap<qint64, qint64>>();
    // Per client: file id → its "file_ack".
    std::shared_ptr<PendingAckMap<QString, Unit>> fileAcks = std::make_shared<PendingAckMap<QString, Unit>>();
    // Per client: file id → the chunk of its "file_resume".
    std::shared_ptr<PendingAckMap<QString, qint64>> fileResumes = std::make_shared<PendingAckMap<QString, qint64>>();
};

// Binds the accept to the request it answers: the request's session id, echoed, and the pair key the
// request was verified with.
struct SyncAcceptSigning {
    QString sessionId;
    QByteArray pairKey;
};

// What an accepted session came to.
struct SyncAcceptOutcome {
    // This device's own change-record count for the project at acceptance.
    qint64 localCount = 0;
    // The change records the stream was expected to carry.
    qint64 totalSent = 0;

    bool operator==(const SyncAcceptOutcome&) const = default;
};

// The server's half of a sync session, once the request was authenticated and passed the pairing gate:
// negotiate the schema, answer a signed "sync_accept", stream this device's change records in
// acknowledged batches of at most 100 (resuming where the client stopped), backfill what the client's
// vector clock lacks, send the files, close with "sync_complete" and move the peer's baseline. One batch
// is unacknowledged at a time and none is ever sent twice.
class SyncServerHandlerImpl {
public:
    static constexpr int kBatchSize = 100;
    static constexpr std::chrono::seconds kReadTimeout{5};

    SyncServerHandlerImpl(SyncServerChannel channel, std::shared_ptr<ChangelogDatasource> changelogs,
                          std::shared_ptr<DeviceIdentityService> identity, std::shared_ptr<PinnedDeviceStorage> pins,
                          std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                          std::shared_ptr<Scheduler> scheduler, SyncServerPendingAcks pending = {},
                          std::shared_ptr<SyncClientStateTracker> clients = nullptr,
                          std::shared_ptr<CategorizedLogger> log = nullptr);
    ~SyncServerHandlerImpl();
    SyncServerHandlerImpl(const SyncServerHandlerImpl&) = delete;
    SyncServerHandlerImpl& operator=(const SyncServerHandlerImpl&) = delete;

    // Never throws: every failure is a Failure, and the connection stays open (except after a schema
    // refusal). Without signing the accept goes out unsigned.
    QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString clientId, ParsedSyncRequest request,
                                                                std::optional<SyncAcceptSigning> signing);

    // The client's answers, as the dispatch receives them. Each reaches only the wait it matches.
    bool deliverBatchAck(const QString& clientId, qint64 batchIndex, qint64 applied);
    bool deliverFileAck(const QString& clientId, const QString& fileId);
    bool deliverFileResume(const QString& clientId, const QString& fileId, qint64 fromChunkIndex);

    // The connection is gone: its waits fail at once and its session state goes. Safe to call twice.
    void clientDisconnected(const QString& clientId);

    const SyncServerPendingAcks& pendingAcks() const { return m_pending; }

private:
    struct Session;
    struct StreamResult;

    QCoro::Task<SyncAcceptOutcome> runSession(Session& session);
    QCoro::Task<StreamResult> streamBatchesWithAck(Session& session);
    QCoro::Task<QList<ChangelogEntry>> fetchBatch(const Session& session, qint64 batchIndex,
                                                  std::optional<SyncBaselineCursor> position, QString& strategy);
    QCoro::Task<void> sendBatchAndAwaitAck(QString clientId, qint64 batchIndex, QList<ChangelogEntry> entries,
                                           qint64 total);
    QCoro::Task<qint64> streamVclockBackfill(Session& session, StreamResult& streamed);
    QCoro::Task<QStringList> repairIds(QString projectId, QString objectType, QStringList requested);
    QCoro::Task<bool> awaitFileAck(QString clientId, QString fileId, std::chrono::milliseconds timeout);
    QCoro::Task<std::optional<qint64>> awaitFileResume(QString clientId, QString fileId,
                                                       std::chrono::milliseconds timeout);
    QCoro::Task<void> send(QString clientId, WsMessage message);
    void failWaitsOfGoneClient(const QString& clientId);
    void removeClientWaits(const QString& clientId);

    SyncServerChannel m_channel;
    std::shared_ptr<ChangelogDatasource> m_changelogs;
    std::shared_ptr<DeviceIdentityService> m_identity;
    std::shared_ptr<PinnedDeviceStorage> m_pins;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    SyncServerPendingAcks m_pending;
    std::shared_ptr<SyncClientStateTracker> m_clients;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncPendingAckOrchestrator m_acks;
    std::unique_ptr<SyncServerHandlerFileOperations> m_fileOperations;
    Subscription m_disconnects;
};

} // namespace tovrin
