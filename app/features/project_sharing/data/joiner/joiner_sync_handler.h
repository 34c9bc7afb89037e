#pragma once

#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "core/util/stream.h"
#include "features/project_sharing/data/joiner/joiner_sync_session.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

class DatabaseImportService;
class DiscoveryRepository;
class JoinerChunkProcessor;
class JoinerMessageRouter;
class JoinerReconnectHandler;
class LanDialer;
class RetryJitter;
class Scheduler;
class SocketException;
class SyncFileTransferService;
class SyncSessionKeyStore;
class TaggedLogger;
class WallClock;

struct JoinerSyncHandlerDeps {
    std::shared_ptr<DatabaseImportService> import;
    std::shared_ptr<DiscoveryRepository> discovery;
    std::shared_ptr<SyncFileTransferService> files;
    std::shared_ptr<SyncSessionKeyStore> keys;
    std::shared_ptr<LanDialer> dialer;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<const WallClock> wallClock;
    // Spreads reconnect pauses; no security role.
    std::shared_ptr<RetryJitter> jitter;
};

// The joining device's side of a project hand-over: reaches the owner over any offered address that
// works (three rounds, then addresses discovery knows), sends "join_request", and reports the course of
// the join as a stream of events. One join at a time; a new join replaces the last.
class JoinerSyncHandler : public std::enable_shared_from_this<JoinerSyncHandler> {
public:
    static constexpr int kConnectRounds = 3;
    static constexpr std::chrono::milliseconds kAttemptTimeout{5000};
    static constexpr std::chrono::milliseconds kDiscoveryTimeout{5000};
    static constexpr std::chrono::milliseconds kCloseLimit{1000};

    explicit JoinerSyncHandler(JoinerSyncHandlerDeps deps);
    ~JoinerSyncHandler();

    // Starts a join without waiting for the connection; its events come on the returned stream, which
    // ends when the next join starts or the join is cancelled.
    Stream<InitialSyncEvent> connectAndJoin(QString deviceId, QString deviceName, QString joinerUserId,
                                            QrPayload offer);
    // After `JoinAcceptedEvent` and the user's confirmation: "ready_to_receive".
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive();
    // At any time; a cancel that ends after a newer join started leaves that join alone.
    QCoro::Task<FailureOr<Unit>> cancelJoin();
    // An offer from a scanned or typed text; expiry is not checked here.
    FailureOr<QrPayload> parseQrCode(const QString& text) const;

    const JoinerSyncSession& session() const { return *m_session; }

private:
    struct ConnectTally;

    JoinerChunkProcessor& processor();
    JoinerMessageRouter& router();
    JoinerReconnectHandler& reconnectHandler();

    QCoro::Task<void> runConnect(quint64 generation, QrPayload offer, QString deviceId, QString deviceName);
    // An open socket, or none when the attempt timed out or the address refused; throws for what ends the
    // whole procedure.
    QCoro::Task<std::unique_ptr<QWebSocket>> attempt(QString host, int port, int number, ConnectTally& tally);
    QCoro::Task<std::unique_ptr<QWebSocket>> discoveryFallback(quint64 generation, QrPayload offer,
                                                               ConnectTally& tally);
    void adoptChannel(std::unique_ptr<QWebSocket> socket, bool reconnected);
    void logConnectFailure(std::optional<int> osError, const QString& error) const;
    bool isCurrent(quint64 generation) const { return m_session->generation == generation; }

    JoinerSyncHandlerDeps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    std::shared_ptr<JoinerSyncSession> m_session = std::make_shared<JoinerSyncSession>();
    std::shared_ptr<JoinerChunkProcessor> m_processor;
    std::shared_ptr<JoinerMessageRouter> m_router;
    std::shared_ptr<JoinerReconnectHandler> m_reconnect;
    quint64 m_connectionCount = 0;
};

// The text of a socket failure with its operating-system error kept as "errno = N".
QString joinerSocketErrorText(const SocketException& error);

} // namespace tovrin
