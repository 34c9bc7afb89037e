#pragma once

#include "core/error/handling/failures.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class DatabaseExportService;
class InviteRepository;
class OwnerJoinProcessor;
class OwnerSessionExpiryManager;
class OwnerSyncSession;
class QrPayloadGenerator;
class SecureRandom;
class SharingMessageDispatcher;
class SyncFileTransferService;
class SyncSessionKeyStore;
class TaggedLogger;
class WebSocketServerService;
struct IncomingWsMessage;

// The owner's side of sharing a project: publishes offers, listens on the shared WebSocket server while
// the share dialog is open, admits and serves one joiner, and stops. Events go to the dialog's stream,
// and to the background stream when no dialog listens. One per process; lives on the event loop.
class OwnerSyncHandler : public std::enable_shared_from_this<OwnerSyncHandler> {
public:
    OwnerSyncHandler(std::shared_ptr<WebSocketServerService> server, std::shared_ptr<InviteRepository> invites,
                     std::shared_ptr<QrPayloadGenerator> generator,
                     std::shared_ptr<DatabaseExportService> exportService,
                     std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<SyncSessionKeyStore> keys,
                     std::shared_ptr<SecureRandom> random, std::shared_ptr<Scheduler> scheduler,
                     std::shared_ptr<WallClock> clock);
    ~OwnerSyncHandler();
    OwnerSyncHandler(const OwnerSyncHandler&) = delete;
    OwnerSyncHandler& operator=(const OwnerSyncHandler&) = delete;

    // Whether somebody watches a share's events (the share dialog).
    using WatchProbe = std::function<bool()>;

    // Starts serving joiners of the current offer; the events of this share. A second call (a new
    // offer) ends the earlier stream. Without a probe, a listener on the returned stream counts as the
    // dialog; a caller that relays the stream passes a probe for its own listeners.
    Stream<InitialSyncEvent> listenForJoiner(WatchProbe watched = {});
    // A fresh offer; the previous offer's code is retired. Never throws.
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString ownerDeviceId, QString ownerDeviceName,
                                                        QString projectId, QString projectName);
    // Ends the share: "transfer_stopped" to an admitted joiner unless graceful, its connection closed,
    // the code invalidated, everything forgotten. Never throws.
    QCoro::Task<FailureOr<Unit>> stopSharing(bool graceful = false);
    // Events of shares nobody watches (the dialog closed).
    Stream<InitialSyncEvent> backgroundSyncNotifications() const { return m_background.stream(); }
    // True while the database streams to a joiner (not during the file phase).
    bool isTransferActive() const;

    const OwnerSyncSession& session() const { return *m_session; }

private:
    void ensureBuilt();
    void cancelSubscriptions();
    void emitBackgroundNotification(const InitialSyncEvent& event);
    void handleJoinerDisconnect(const QString& clientId);
    void handleIncoming(const IncomingWsMessage& frame);

    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<InviteRepository> m_invites;
    std::shared_ptr<QrPayloadGenerator> m_generator;
    std::shared_ptr<DatabaseExportService> m_export;
    std::shared_ptr<SyncFileTransferService> m_files;
    std::shared_ptr<SyncSessionKeyStore> m_keys;
    std::shared_ptr<SecureRandom> m_random;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    std::shared_ptr<OwnerSyncSession> m_session;
    StreamController<InitialSyncEvent> m_background;
    Subscription m_incoming;
    Subscription m_connected;
    Subscription m_disconnected;
    std::shared_ptr<OwnerJoinProcessor> m_processor;
    std::unique_ptr<OwnerSessionExpiryManager> m_expiry;
    std::unique_ptr<SharingMessageDispatcher> m_dispatcher;
    WatchProbe m_watched;
    // The connection and address of the message being dispatched.
    QString m_currentClient;
    QString m_currentAddress;
};

} // namespace tovrin
