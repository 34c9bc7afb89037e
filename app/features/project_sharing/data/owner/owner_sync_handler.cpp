/*
 * Runs the owner's side of a share: it publishes an offer, listens to the WebSocket server for a
 * joiner and takes everything down again. Incoming frames pass through a dispatcher that picks the
 * join processor's method by message type, while disconnects and the stop are handled here.
 * Handler, processor and expiry manager work on one shared session, which carries the offer, the
 * joiner, the streaming flags and the event stream given to the caller. The handler must be owned
 * by a shared_ptr, because its callbacks and coroutines take references to itself.
 */
#include "features/project_sharing/data/owner/owner_sync_handler.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/owner/owner_join_processor.h"
#include "features/project_sharing/data/owner/owner_session_expiry_manager.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"
#include "features/project_sharing/domain/repositories/invite_repository.h"
#include "features/project_sharing/domain/services/sharing_message_dispatcher.h"

namespace tovrin {

OwnerSyncHandler::OwnerSyncHandler(std::shared_ptr<WebSocketServerService> server,
                                   std::shared_ptr<InviteRepository> invites,
                                   std::shared_ptr<QrPayloadGenerator> generator,
                                   std::shared_ptr<DatabaseExportService> exportService,
                                   std::shared_ptr<SyncFileTransferService> files,
                                   std::shared_ptr<SyncSessionKeyStore> keys, std::shared_ptr<SecureRandom> random,
                                   std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock)
    : m_server(std::move(server)), m_invites(std::move(invites)), m_generator(std::move(generator)),
      m_export(std::move(exportService)), m_files(std::move(files)), m_keys(std::move(keys)),
      m_random(std::move(random)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("InitialSyncRepo"))), m_session(std::make_shared<OwnerSyncSession>()) {}

OwnerSyncHandler::~OwnerSyncHandler() = default;

// Builds the processor, expiry manager and dispatcher on first use and does nothing on later
// calls. This cannot move into the constructor: weak_from_this yields an empty pointer until a
// shared_ptr owns the object, and each callback below would then silently do nothing.
void OwnerSyncHandler::ensureBuilt() {
    if (m_processor) {
        return;
    }
    // The callbacks hold the handler weakly because it owns the objects that store them; a strong
    // pointer would form a cycle and keep them all alive.
    const std::weak_ptr<OwnerSyncHandler> weak = weak_from_this();
    OwnerJoinProcessor::Dependencies deps;
    deps.session = m_session;
    deps.server = m_server;
    deps.exportService = m_export;
    deps.keys = m_keys;
    deps.random = m_random;
    deps.invites = m_invites;
    deps.files = m_files;
    deps.scheduler = m_scheduler;
    deps.clock = m_clock;
    deps.log = m_log;
    deps.stopSharing = [weak](bool graceful) -> QCoro::Task<void> {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            auto stopping = self->stopSharing(graceful);
            co_await std::move(stopping);
        }
    };
    deps.notifyBackground = [weak](const InitialSyncEvent& event) {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            self->emitBackgroundNotification(event);
        }
    };
    m_processor = std::make_shared<OwnerJoinProcessor>(std::move(deps));
    // Expiry comes from a timer that cannot await, so the stop runs detached. It is not graceful,
    // which means a joiner still on record is told before its connection is closed.
    m_expiry = std::make_unique<OwnerSessionExpiryManager>(m_session, m_scheduler, m_clock, m_log, [weak] {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            detach(self->stopSharing(false), QStringLiteral("offer expiry"));
        }
    });

    using Handle = void (OwnerJoinProcessor::*)(const OwnerMessageSender&, const WsSyncMessage&);
    // Adapts a processor method to the dispatcher, whose handlers receive only the message. The
    // sender is taken from the two current fields at the moment of the call, so a handler has to
    // run inside dispatch; run later, it would see an empty client and address.
    const auto route = [this](Handle handle) {
        return [this, handle](const WsSyncMessage& message) {
            ((*m_processor).*handle)(OwnerMessageSender{m_currentClient, m_currentAddress}, message);
        };
    };
    QHash<QString, SharingMessageDispatcher::Handler> handlers;
    handlers.insert(QLatin1String(sharing_type::joinRequest), route(&OwnerJoinProcessor::handleJoinRequest));
    handlers.insert(QLatin1String(sharing_type::chunkReceived), route(&OwnerJoinProcessor::handleChunkAck));
    handlers.insert(QLatin1String(sharing_type::chunkRetry), route(&OwnerJoinProcessor::handleChunkRetry));
    handlers.insert(QLatin1String(sharing_type::syncReady), route(&OwnerJoinProcessor::handleSyncReady));
    handlers.insert(QLatin1String(sharing_type::readyToReceive), route(&OwnerJoinProcessor::handleReadyToReceive));
    handlers.insert(QLatin1String(sharing_type::resumeRequest), route(&OwnerJoinProcessor::handleResumeRequest));
    handlers.insert(QLatin1String(sharing_type::readyForFiles), route(&OwnerJoinProcessor::handleReadyForFiles));
    handlers.insert(QLatin1String(sharing_type::fileResume), route(&OwnerJoinProcessor::handleFileResume));
    handlers.insert(QLatin1String(sharing_type::fileAck), route(&OwnerJoinProcessor::handleFileAck));
    m_dispatcher = std::make_unique<SharingMessageDispatcher>(m_log, std::move(handlers));
}

void OwnerSyncHandler::cancelSubscriptions() {
    m_incoming.cancel();
    m_connected.cancel();
    m_disconnected.cancel();
}

// Starts a fresh round of listening and returns its event stream. The old subscriptions go first,
// then the old stream is closed, and the new controller is in place before the server is listened
// to again, so a frame or disconnect arriving at once reports to the new stream.
Stream<InitialSyncEvent> OwnerSyncHandler::listenForJoiner(WatchProbe watched) {
    ensureBuilt();
    m_watched = std::move(watched);
    m_session->cancelPostSharingListener();
    cancelSubscriptions();
    // The dialog of an earlier offer hears that its stream is over.
    if (m_session->hasOpenSink()) {
        m_session->events->close();
    }
    m_session->events = std::make_shared<StreamController<InitialSyncEvent>>();
    m_session->ownerIsStreaming = false;
    const std::weak_ptr<OwnerSyncHandler> weak = weak_from_this();
    m_connected = m_server->clientConnected().listen([weak](const QString& clientId) {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            self->m_log->i(QStringLiteral("WebSocket client connected"), Json{{"clientId", clientId}});
        }
    });
    m_disconnected = m_server->clientDisconnected().listen([weak](const QString& clientId) {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            self->m_log->i(QStringLiteral("WebSocket client disconnected"), Json{{"clientId", clientId}});
            self->handleJoinerDisconnect(clientId);
        }
    });
    m_incoming = m_server->incomingMessages().listen([weak](const IncomingWsMessage& frame) {
        if (const std::shared_ptr<OwnerSyncHandler> self = weak.lock()) {
            self->handleIncoming(frame);
        }
    });
    return m_session->events->stream();
}

// Remembers who sent the frame just for the length of the dispatch, where the routed handlers pick
// it up. The address is the frame's own if it has one, else what the server knows for the client,
// else "unknown".
void OwnerSyncHandler::handleIncoming(const IncomingWsMessage& frame) {
    m_currentClient = frame.clientId;
    m_currentAddress =
        frame.remoteAddress.value_or(m_server->remoteAddressOf(frame.clientId).value_or(QStringLiteral("unknown")));
    m_dispatcher->dispatch(WsSyncMessage::fromWsMessage(frame.message), frame.clientId);
    m_currentClient.clear();
    m_currentAddress.clear();
}

// Reacts only to the first report about the admitted joiner. Other clients are ignored, and so is
// everyone while no joiner is set, since an empty optional never equals an id.
void OwnerSyncHandler::handleJoinerDisconnect(const QString& clientId) {
    if (m_session->joinerClientId != clientId || m_session->joinerConnectionClosed) {
        return;
    }
    m_session->joinerConnectionClosed = true;
    const bool streaming = m_session->ownerIsStreaming;
    if (streaming) {
        m_log->i(QStringLiteral("Joiner disconnected during active transfer — starting reconnect window"));
        // Streaming stays true while paused is set, and the two together mean a transfer waiting
        // for its joiner. If the window runs out, the reconnect manager clears both.
        m_session->paused = true;
        m_processor->startReconnectWindow();
    }
    m_session->emitEvent(JoinerDisconnectedEvent{streaming ? QStringLiteral("Connection lost — waiting for reconnect")
                                                           : QStringLiteral("Connection lost")});
}

// Passes an event to the background stream only if nobody is watching the session's own one. A
// probe, when given, decides instead of the listener count: with an open stream that has a
// listener but a probe returning false, the event still goes to the background.
void OwnerSyncHandler::emitBackgroundNotification(const InitialSyncEvent& event) {
    const bool watched = m_session->events && !m_session->events->isClosed() &&
                         (m_watched ? m_watched() : m_session->events->hasListener());
    if (watched) {
        return;
    }
    m_background.add(event);
}

QCoro::Task<FailureOr<QrPayload>> OwnerSyncHandler::generateQrPayload(QString ownerDeviceId, QString ownerDeviceName,
                                                                      QString projectId, QString projectName) {
    // Keeps the handler alive across the awaits, even if the caller lets go of it meanwhile.
    const std::shared_ptr<OwnerSyncHandler> self = shared_from_this();
    ensureBuilt();
    try {
        auto generating = m_generator->generate(std::move(ownerDeviceId), std::move(ownerDeviceName),
                                                std::move(projectId), std::move(projectName));
        FailureOr<QrPayload> offer = co_await std::move(generating);
        // A failed generation leaves the previous offer and its running timer as they were. On
        // success the timer is restarted for the new offer, so the old deadline cannot end the new
        // share.
        if (offer.isRight()) {
            m_session->replaceQrPayload(offer.right());
            m_expiry->start(offer.right());
        }
        co_return offer;
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to generate QR payload"), Json::object(), LogError(error));
        co_return FailureOr<QrPayload>::left(
            Failure(QStringLiteral("Failed to generate QR payload: %1").arg(QString::fromUtf8(error.what()))));
    }
}

// Ends the share in a fixed order: silence the callbacks, tell and disconnect the joiner, close
// the event stream, invalidate the code, then reset the session. Exceptions are turned into a
// failure result, so detached callers need not catch them.
QCoro::Task<FailureOr<Unit>> OwnerSyncHandler::stopSharing(bool graceful) {
    const std::shared_ptr<OwnerSyncHandler> self = shared_from_this();
    const std::shared_ptr<OwnerSyncSession> session = m_session;
    m_log->i(QStringLiteral("Stopping sharing"), Json{{"graceful", graceful}});
    try {
        // Comes before the joiner is disconnected below, so that closing its connection is not
        // taken for a lost one, which would open a reconnect window.
        cancelSubscriptions();
        // Nothing of this share reports after a stop: no window, no waits.
        if (m_processor) {
            // The processor and the expiry manager exist only after ensureBuilt, so a stop before
            // any offer or listening skips them.
            m_processor->cancelReconnectWindow();
            m_processor->cancelFileWaits();
            m_processor->releaseDatabasePhase();
        }
        if (m_expiry) {
            m_expiry->cancel();
        }
        // Both are copied because other code can change the session during the awaits that follow.
        const std::optional<QString> joiner = session->joinerClientId;
        const std::optional<QrPayload> offer = session->qrPayload;
        // The stream and the file phase of this share end quietly from here on.
        ++session->generation;
        if (joiner) {
            // The message has to go out before the disconnect, as it travels on the same
            // connection. A graceful stop sends none and just closes.
            if (!graceful) {
                auto telling = sendSharingMessage(m_server, *joiner, WsSyncMessage::transferStopped(m_clock->now()));
                co_await std::move(telling);
            }
            auto closing = m_server->disconnectClient(*joiner);
            co_await std::move(closing);
        }
        if (session->hasOpenSink()) {
            session->events->close();
        }
        if (offer && !offer->accessCode.isEmpty()) {
            auto invalidating = m_invites->invalidateCode(offer->accessCode);
            const FailureOr<Unit> invalidated = co_await std::move(invalidating);
            // Only a warning: the joiner is already gone and the stream closed, so the stop
            // carries on and still reports success.
            if (invalidated.isLeft()) {
                m_log->w(QStringLiteral("Failed to invalidate invite code"),
                         Json{{"error", invalidated.left().errorMessage()}});
            }
        }
        session->reset();
        co_return FailureOr<Unit>::right(Unit{});
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to stop sharing"), Json::object(), LogError(error));
        co_return FailureOr<Unit>::left(
            Failure(QStringLiteral("Failed to stop sharing: %1").arg(QString::fromUtf8(error.what()))));
    }
}

bool OwnerSyncHandler::isTransferActive() const {
    // Also true during the reconnect window, because a disconnect pauses the stream without
    // clearing this flag.
    return m_session->ownerIsStreaming;
}

} // namespace tovrin
