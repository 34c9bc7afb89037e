#pragma once

#include "core/util/json.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/data/server/sync_batch_processor.h"
#include "features/changelog_sync/data/server/sync_file_processor.h"
#include "features/changelog_sync/data/server/sync_mutual_pairing_validator.h"
#include "features/changelog_sync/data/server/sync_request_freshness_guard.h"
#include "features/changelog_sync/data/server/sync_request_server_channel.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class PairRequestHandler;
class PairResponseHandler;
class PairRevokedHandler;
class PeerProvider;
class PinChangedHandler;
class PinnedDeviceStorage;
class PreferenceStore;
class SyncClientStateTracker;
class SyncFileTransferService;
class SyncRepository;
class SyncSessionKeyStore;
class WallClock;

// The entry point of the server side of sync: routes every frame a client of the WebSocket server sends
// by its type, admits a "sync_request" only when it is signed with the pair key, fresh and never seen
// before, and passes the pairing gate, then hands it to the streaming session; refuses the rest with
// "sync_reject"; ends a client's session on its "sync_complete". Frames that carry data are taken only
// from a client whose request was admitted on that connection.
class SyncRequestHandlerImpl final : public SyncRequestHandler {
public:
    // After a refusal other than "unauthenticated", this device's pin for the project is announced at
    // most once in this time, so a peer repeating refused requests cannot make it broadcast without end.
    static constexpr std::chrono::seconds kRejectBroadcastInterval{10};

    struct Dependencies {
        SyncRequestServerChannel server;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<SyncSessionKeyStore> keys;
        std::shared_ptr<SyncRepository> repository;
        std::shared_ptr<SyncClientStateTracker> clients;
        // Pins for the gate and the refusal log, and the peers' contact times.
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<SyncFileTransferService> files;
        // This device's id as discovery's current announcement carries it; none before the first.
        SyncMutualPairingValidator::LocalDeviceIdSource localDeviceId;
        // Tells discovery whom the requester says it pinned for the project (a claim, kept as one).
        std::function<QCoro::Task<void>(QString peerDeviceId, QString projectId, std::optional<QString> declaredPin)>
            recordDeclaredPin;
        // Announces this device's pin for the project to its peers.
        std::function<QCoro::Task<void>(std::optional<QString> pinnedDeviceId, QString projectId)> broadcastPinChanged;
        std::shared_ptr<PinChangedHandler> pinChanged;
        std::shared_ptr<PairRequestHandler> pairRequest;
        std::shared_ptr<PairResponseHandler> pairResponse;
        std::shared_ptr<PairRevokedHandler> pairRevoked;
        // Where the memory of admitted requests outlives a restart; none keeps it for this run only.
        std::shared_ptr<PreferenceStore> preferences;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncRequestHandlerImpl(Dependencies dependencies);
    ~SyncRequestHandlerImpl() override;
    SyncRequestHandlerImpl(const SyncRequestHandlerImpl&) = delete;
    SyncRequestHandlerImpl& operator=(const SyncRequestHandlerImpl&) = delete;

    bool isListening() const override { return m_incoming.has_value(); }
    void start() override;
    void stop() override;
    Stream<std::optional<QString>> onIncomingSyncStarted() const override { return m_started.stream(); }
    Stream<SyncIncomingApplied> onIncomingDataApplied() const override { return m_applied.stream(); }

    // Routes one frame; never throws.
    void dispatch(const QString& clientId, const WsMessage& message);

    // Nothing of a client's batches or chunked files is waiting or being written.
    bool processorsIdle() const { return m_batches.idle() && m_files.idle(); }

    static const QStringList& dataBearingTypes();
    static const QStringList& foreignTypes();

private:
    using FrameHandler = std::function<void(const QString& clientId, const WsMessage& message)>;

    struct Rejection {
        QString clientId;
        Json extraDetails = Json::object();
        QString gateReason;
        bool pairingPending = false;
        std::optional<QString> peerDeviceId;
        std::optional<QString> declaredPinnedId;
        QString projectId;
        bool disconnect = true;
        bool broadcastPin = true;
    };

    void stopListening();
    const QHash<QString, FrameHandler>& messageHandlers();
    QCoro::Task<void> handleSyncRequest(QString clientId, WsMessage message);
    QCoro::Task<void> admitSyncRequest(QString clientId, WsMessage message);
    QCoro::Task<void> sendRejectAndDisconnect(Rejection rejection);
    QCoro::Task<void> handleClientSyncComplete(QString clientId);
    QCoro::Task<void> runPairingHandler(QCoro::Task<void> work, QString failureMessage, QString clientId);
    QCoro::Task<void> disconnectQuietly(QString clientId, QString failureMessage);
    void handleFileTransferComplete(const QString& clientId, const WsMessage& message);
    bool mayBroadcastAfterReject(const QString& projectId);

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<Subscription> m_incoming;
    Subscription m_disconnects;
    StreamController<std::optional<QString>> m_started;
    StreamController<SyncIncomingApplied> m_applied;
    SyncBatchProcessor m_batches;
    SyncFileProcessor m_files;
    SyncMutualPairingValidator m_validator;
    SyncRequestFreshnessGuard m_freshness;
    QHash<QString, FrameHandler> m_messageHandlers;
    // Clients whose acceptance is under way, and those of them that completed meanwhile.
    QHash<QString, int> m_accepting;
    QSet<QString> m_completedWhileAccepting;
    // Project → when this device last announced its pin after a refusal (physical milliseconds).
    QHash<QString, qint64> m_lastRejectBroadcast;
};

std::shared_ptr<SyncRequestHandlerImpl> createSyncRequestHandler(SyncRequestHandlerImpl::Dependencies dependencies);

} // namespace tovrin
