/*
 * Runs the serving side of changelog sync: incoming frames enter through dispatch, which turns
 * away data frames from clients not yet authorized and passes the rest to a handler picked by
 * type. A sync_request must pass parsing, signature, freshness and pairing checks before client
 * state is created, the client is authorized and the repository sends its changelogs. Batch and
 * file frames go on to the two helpers that share this server and repository. Handlers that wait
 * run as detached coroutines, so a client's sync_complete can be handled while its acceptance is
 * still pending; two small collections keyed by client id carry that fact across the wait.
 */
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/shared/sync_protocol/sync_message_authenticator.h"
#include "core/util/detach.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/no_op_pairing_frame_handlers.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_parser.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <algorithm>
#include <iterator>

namespace tovrin {
namespace {

// An absent text becomes JSON null, so the log field stays present and differs from a text that
// was sent empty.
Json requestTextOrNull(const std::optional<QString>& text) {
    return text ? Json(*text) : Json();
}

// Zero is a real count and stays 0; only an absent count becomes null.
Json requestCountOrNull(const std::optional<qint64>& count) {
    return count ? Json(*count) : Json();
}

// The schema version a session runs at: above the newest this device knows, the newest.
int sessionSchemaVersion(int requested) {
    // Only the upper side is capped: with a newest version of 5, a request for 7 runs at 5 and a
    // request for 3 runs at 3.
    return std::min(requested, WsChangelogMessage::kMaxSupportedSchemaVersion);
}

// Bounds the refusal-broadcast memory: projects come only from authenticated requests, but a paired
// peer may name many.
constexpr qsizetype kMaxRememberedRejectProjects = 256;

} // namespace

// The other members are built from m_deps, and the helpers also take m_log, so the class must
// declare m_deps first and m_log before the helpers: initialisation follows the declaration order,
// not the order of this list.
SyncRequestHandlerImpl::SyncRequestHandlerImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()),
      m_batches(m_deps.server, m_deps.repository, m_deps.clients, m_deps.clock, m_log),
      m_files(m_deps.server, m_deps.repository, m_deps.files, m_deps.clock, m_deps.wallClock, m_log),
      m_validator(m_deps.pins, m_deps.peers, m_deps.localDeviceId, m_deps.clock, m_log),
      m_freshness(m_deps.wallClock, m_deps.preferences) {
    // Until pairing is handled on this device its frames are logged and dropped.
    if (!m_deps.pinChanged) {
        // The frame table calls the four pairing handlers without a null check, so each one has to
        // be filled in before the first frame is dispatched.
        m_deps.pinChanged = std::make_shared<NoOpPinChangedHandler>(QString::fromLatin1(ws_type::pinChanged));
    }
    if (!m_deps.pairRequest) {
        m_deps.pairRequest = std::make_shared<NoOpPairRequestHandler>(QString::fromLatin1(ws_type::pairRequest));
    }
    if (!m_deps.pairResponse) {
        m_deps.pairResponse = std::make_shared<NoOpPairResponseHandler>(QString::fromLatin1(ws_type::pairResponse));
    }
    if (!m_deps.pairRevoked) {
        m_deps.pairRevoked = std::make_shared<NoOpPairRevokedHandler>(QString::fromLatin1(ws_type::pairRevoked));
    }
    // A connection that ends without "sync_complete" leaves nothing behind: its state and authorisation
    // go (the connection's id is never reused) and its unfinished file transfers are let go.
    m_disconnects = m_deps.server.clientDisconnected.listen([this](const QString& clientId) {
        // An admission still waiting on the repository finds this state missing when it resumes,
        // and then stores no counts for the client.
        m_deps.clients->forgetClient(clientId);
        m_files.clientDisconnected(clientId);
    });
}

SyncRequestHandlerImpl::~SyncRequestHandlerImpl() = default;

// The frame types that bring a peer's changes or file contents in, which dispatch refuses from an
// unauthorized client. A new type of that kind must be added here as well as to messageHandlers(),
// or it would reach its handler without the authorization check.
const QStringList& SyncRequestHandlerImpl::dataBearingTypes() {
    static const QStringList types{QString::fromLatin1(ws_type::batchChangelog),
                                   QString::fromLatin1(ws_type::fileTransfer), QString::fromLatin1(ws_type::fileBegin),
                                   QString::fromLatin1(ws_type::fileChunk)};
    return types;
}

// Consulted only when no handler exists for a type, and it decides only the log level: debug for a
// type listed here, warning for an unknown one. Listing a type that has a handler does not stop it
// from being handled.
const QStringList& SyncRequestHandlerImpl::foreignTypes() {
    static const QStringList types{QStringLiteral("ping"),
                                   QStringLiteral("pong"),
                                   QStringLiteral("changelog_counts_update"),
                                   QStringLiteral("join_request"),
                                   QStringLiteral("join_accepted"),
                                   QStringLiteral("join_rejected"),
                                   QStringLiteral("db_sync_chunk"),
                                   QStringLiteral("db_sync_complete"),
                                   QStringLiteral("chunk_received"),
                                   QStringLiteral("sync_ready"),
                                   QStringLiteral("ready_to_receive"),
                                   QStringLiteral("chunk_retry"),
                                   QStringLiteral("transfer_pause"),
                                   QStringLiteral("transfer_resume"),
                                   QStringLiteral("transfer_resume_request"),
                                   QStringLiteral("transfer_resume_accepted"),
                                   QStringLiteral("transfer_stopped"),
                                   QStringLiteral("sharing_ready_for_files"),
                                   QStringLiteral("sharing_file_begin"),
                                   QStringLiteral("sharing_file_chunk"),
                                   QStringLiteral("sharing_file_resume"),
                                   QStringLiteral("sharing_file_ack"),
                                   QStringLiteral("sharing_files_complete")};
    return types;
}

// Starting twice replaces the subscription instead of adding a second one, which would dispatch
// each frame twice.
void SyncRequestHandlerImpl::start() {
    if (isListening()) {
        m_log->d(QStringLiteral("Already listening, restarting"));
        stopListening();
    }
    m_log->i(QStringLiteral("Starting sync request handler"));
    // Both helpers may have been halted by an earlier stop(), so they are resumed before the
    // subscription exists and the first frame already finds them running.
    m_batches.resume();
    m_files.resume();
    auto onFrame = [this](const QString& clientId, const WsMessage& message) { dispatch(clientId, message); };
    // An error on the stream is only logged; the subscription is left in place.
    auto onError = [this](std::exception_ptr error) {
        m_log->e(QStringLiteral("Error in incoming messages stream"), Json::object(), LogError(error));
    };
    m_incoming.emplace(m_deps.server.listenIncoming(std::move(onFrame), std::move(onError)));
}

// Ends only the flow of frames. Client state, authorization and queued batch or file work are
// untouched, which is what lets start() use it for a restart; stop() is the one that ends the
// sessions. When nothing is subscribed it just writes the log line.
void SyncRequestHandlerImpl::stopListening() {
    if (m_incoming) {
        m_incoming->cancel();
        m_incoming.reset();
    }
    m_log->i(QStringLiteral("Sync request handler stopped"));
}

// Frames are cut off first, so no new work reaches the batch and file helpers while they are being
// stopped.
void SyncRequestHandlerImpl::stop() {
    stopListening();
    // Nothing waiting in the chains starts any more; a batch being applied finishes its transaction.
    m_batches.stop();
    m_files.stop();
    // Every client's session ends with its connection: the sessions' waits for answers fail on the
    // disconnect, so none of them outlives the quit.
    for (const QString& clientId : m_deps.clients->clientIds()) {
        // Forgotten before the connection is closed: the authorization is gone at once, however
        // long the disconnect takes.
        m_deps.clients->forgetClient(clientId);
        // Detached, so stop() returns without waiting for the connections to close.
        detach(disconnectQuietly(clientId, QStringLiteral("disconnectClient at stop failed")),
               QStringLiteral("sync client disconnect at stop"));
    }
}

// Built on first use and then kept. The entries capture this object, so the table must not be used
// beyond its lifetime. Entries for coroutine handlers detach them and return at the first wait, so
// frames of one client can overlap there; the batch and file entries are plain calls made in the
// order the frames arrive.
const QHash<QString, SyncRequestHandlerImpl::FrameHandler>& SyncRequestHandlerImpl::messageHandlers() {
    if (!m_messageHandlers.isEmpty()) {
        return m_messageHandlers;
    }
    m_messageHandlers.insert(QString::fromLatin1(ws_type::syncRequest),
                             [this](const QString& clientId, const WsMessage& message) {
                                 // The coroutine takes the id and the message by value, because
                                 // the references passed to this lambda may end while the
                                 // coroutine is still waiting.
                                 detach(handleSyncRequest(clientId, message), QStringLiteral("sync_request handling"));
                             });
    m_messageHandlers.insert(QString::fromLatin1(ws_type::batchChangelog),
                             [this](const QString& clientId, const WsMessage& message) {
                                 m_batches.handleBatchChangelog(clientId, message);
                             });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::batchAck),
        [this](const QString& clientId, const WsMessage& message) { m_batches.handleBatchAck(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileAck),
        [this](const QString& clientId, const WsMessage& message) { m_files.handleFileAck(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileResume),
        [this](const QString& clientId, const WsMessage& message) { m_files.handleFileResume(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileTransfer),
        [this](const QString& clientId, const WsMessage& message) { m_files.handleFileTransfer(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileBegin),
        [this](const QString& clientId, const WsMessage& message) { m_files.handleFileBegin(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileChunk),
        [this](const QString& clientId, const WsMessage& message) { m_files.handleFileChunk(clientId, message); });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::fileTransferComplete),
        [this](const QString& clientId, const WsMessage& message) { handleFileTransferComplete(clientId, message); });
    m_messageHandlers.insert(QString::fromLatin1(ws_type::syncComplete),
                             [this](const QString& clientId, const WsMessage&) {
                                 detach(handleClientSyncComplete(clientId), QStringLiteral("sync_complete handling"));
                             });
    m_messageHandlers.insert(QString::fromLatin1(ws_type::pinChanged),
                             [this](const QString& clientId, const WsMessage& message) {
                                 // This task goes to detach() directly, without runPairingHandler,
                                 // so a failure is not logged here with the client id as it is for
                                 // the three pairing frames below.
                                 detach(m_deps.pinChanged->handle(clientId, message), QStringLiteral("pin_changed"));
                             });
    m_messageHandlers.insert(QString::fromLatin1(ws_type::pairRequest),
                             [this](const QString& clientId, const WsMessage& message) {
                                 // handle() is called before the wrapper is entered: an exception
                                 // thrown by the call itself reaches the catch in dispatch, while
                                 // one raised later inside the returned task is logged by
                                 // runPairingHandler.
                                 detach(runPairingHandler(m_deps.pairRequest->handle(clientId, message),
                                                          QStringLiteral("pair_request handler async error"), clientId),
                                        QStringLiteral("pair_request"));
                             });
    m_messageHandlers.insert(
        QString::fromLatin1(ws_type::pairResponse), [this](const QString& clientId, const WsMessage& message) {
            detach(runPairingHandler(m_deps.pairResponse->handle(clientId, message),
                                     QStringLiteral("pair_response handler async error"), clientId),
                   QStringLiteral("pair_response"));
        });
    m_messageHandlers.insert(QString::fromLatin1(ws_type::pairRevoked),
                             [this](const QString& clientId, const WsMessage& message) {
                                 detach(runPairingHandler(m_deps.pairRevoked->handle(clientId, message),
                                                          QStringLiteral("pair_revoked handler async error"), clientId),
                                        QStringLiteral("pair_revoked"));
                             });
    return m_messageHandlers;
}

// The catch keeps a throwing handler from passing its exception back into the incoming stream. It
// covers only what runs before a handler returns; detached coroutines have to deal with their own
// failures.
void SyncRequestHandlerImpl::dispatch(const QString& clientId, const WsMessage& message) {
    const QString& type = message.type();
    try {
        m_log->d(QStringLiteral("[dispatch] incoming message"), Json{{"type", type}, {"clientId", clientId}});
        // Authorization is granted only in admitSyncRequest, after the pairing gate. A batch sent
        // before that point is therefore dropped and costs the client its connection, even when
        // its sync_request is still being checked.
        if (dataBearingTypes().contains(type) && !m_deps.clients->isAuthorized(clientId)) {
            m_log->w(QStringLiteral("Dropping data-bearing frame from unauthorized client"),
                     Json{{"type", type}, {"clientId", clientId}});
            detach(disconnectQuietly(clientId, QStringLiteral("disconnectClient of unauthorized client failed")),
                   QStringLiteral("unauthorized client disconnect"));
            return;
        }
        const QHash<QString, FrameHandler>& handlers = messageHandlers();
        const auto found = handlers.constFind(type);
        if (found == handlers.cend()) {
            if (foreignTypes().contains(type)) {
                m_log->d(QStringLiteral("Ignoring foreign message type on sync stream"),
                         Json{{"type", type}, {"clientId", clientId}});
            } else {
                m_log->w(QStringLiteral("Unknown sync message type"), Json{{"type", type}, {"clientId", clientId}});
            }
            return;
        }
        found.value()(clientId, message);
    } catch (...) {
        m_log->e(QStringLiteral("Handler threw synchronously"), Json{{"type", type}, {"clientId", clientId}},
                 LogError(std::current_exception()));
    }
}

// The outer boundary of an admission: an exception from any step of admitSyncRequest ends here as
// one log entry, so the detached task itself does not fail.
QCoro::Task<void> SyncRequestHandlerImpl::handleSyncRequest(QString clientId, WsMessage message) {
    std::exception_ptr failure;
    try {
        co_await admitSyncRequest(clientId, std::move(message));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing is answered: the client's wait for a first frame runs out.
        m_log->e(QStringLiteral("sync_request handling failed"), Json{{"clientId", clientId}}, LogError(failure));
    }
}

// The order of the checks matters. Freshness is asked only after the signature holds, so unsigned
// requests cannot fill the replay memory. The logical clock and the declared pin are touched only
// after both, and the client is authorized only after the pairing gate. The first check that fails
// ends the request.
QCoro::Task<void> SyncRequestHandlerImpl::admitSyncRequest(QString clientId, WsMessage message) {
    std::optional<ParsedSyncRequest> parsed = SyncRequestParser::parse(clientId, message.payload(), *m_log);
    if (!parsed) {
        // An unparsable request gets no reply and no disconnect from here; the parser was given
        // the log to report it.
        co_return;
    }
    const ParsedSyncRequest request = std::move(*parsed);
    const QString projectId = request.projectId;
    const std::optional<QString> peerDeviceId = request.peerDeviceId;

    std::optional<QByteArray> key;
    // Without a device id there is no key to look up, so the request falls through to the
    // unauthenticated refusal.
    if (peerDeviceId) {
        key = co_await m_deps.keys->getKey(projectId, *peerDeviceId);
    }
    // Becomes true only when a key was found, and a key is looked up only when a device id was
    // sent. Past the refusal below, both optionals can therefore be dereferenced without another
    // check.
    bool verified = false;
    if (key) {
        const QString canonical = SyncMessageAuthenticator::canonicalize(message.messageId(), *message.payload(),
                                                                         message.timestamp(), message.type());
        // A missing signature is passed on as an empty text, so it takes the same path as a wrong
        // one. The canonical text covers message id, payload, timestamp and type, which ties the
        // signature to all four.
        verified = SyncMessageAuthenticator::verify(canonical, message.sig().value_or(QString()), *key);
    }
    // One refusal prepared for the three exits below; each moves it away and returns, so it is
    // used at most once. All three send the same reason, so the client cannot tell a bad signature
    // from a stale or replayed request; only the log says which it was.
    Rejection unauthenticated;
    unauthenticated.clientId = clientId;
    unauthenticated.gateReason = QStringLiteral("unauthenticated");
    unauthenticated.peerDeviceId = peerDeviceId;
    unauthenticated.declaredPinnedId = request.peerPinnedDeviceId;
    unauthenticated.projectId = projectId;
    // Whoever cannot sign learns nothing of this device's pins.
    unauthenticated.broadcastPin = false;
    if (!verified) {
        m_log->w(QStringLiteral("Rejecting sync_request with missing/invalid HMAC signature"),
                 Json{{"clientId", clientId},
                      {"projectId", projectId},
                      {"peerDeviceId", requestTextOrNull(peerDeviceId)},
                      {"hasKey", key.has_value()}});
        co_await sendRejectAndDisconnect(std::move(unauthenticated));
        co_return;
    }
    // A signature proves who wrote the request, not when: a captured one must not be served again.
    const SyncRequestFreshnessGuard::Verdict verdict =
        m_freshness.admit(*peerDeviceId, request.peerSessionId.value_or(QString()), message.timestamp());
    // Logged as an error because the cause lies in this device's storage, not in the request. The
    // guard already holds the request in memory, so sending the identical one again is judged
    // replayed; the client needs a new time or session id.
    if (verdict == SyncRequestFreshnessGuard::Verdict::memoryNotSaved) {
        // Served now, it could be served again after a restart: refused until its memory can be kept.
        m_log->e(QStringLiteral("Rejecting sync_request: the record of admitted requests could not be saved"),
                 Json{{"clientId", clientId}, {"projectId", projectId}, {"peerDeviceId", *peerDeviceId}});
        co_await sendRejectAndDisconnect(std::move(unauthenticated));
        co_return;
    }
    // What remains is outside the window, replayed or memory full. With the ten-minute window, a
    // request dated 11 minutes ago is outside it, while one dated 9 minutes ago is fresh the first
    // time and replayed the second. A request exactly 10 minutes old still passes, because the
    // guard's comparisons are strict.
    if (verdict != SyncRequestFreshnessGuard::Verdict::fresh) {
        m_log->w(QStringLiteral("Rejecting sync_request that is stale or replayed"),
                 Json{{"clientId", clientId},
                      {"projectId", projectId},
                      {"peerDeviceId", *peerDeviceId},
                      {"requestTimestamp", message.timestamp().toUtc().toIso8601String()},
                      {"reason", SyncRequestFreshnessGuard::verdictName(verdict)}});
        co_await sendRejectAndDisconnect(std::move(unauthenticated));
        co_return;
    }
    // Only a verified, fresh time moves the logical clock.
    m_deps.clock->merge(message.timestamp().millisecondsSinceEpoch());

    // Recorded even when the gate then refuses, and also when the requester declares no pin. The
    // gate does not wait for this: it is handed the declared pin directly.
    if (m_deps.recordDeclaredPin) {
        detach(m_deps.recordDeclaredPin(*peerDeviceId, projectId, request.peerPinnedDeviceId),
               QStringLiteral("requester's declared pin"));
    }

    const SyncMutualPairingValidationResult gate =
        m_validator.evaluatePairingGate(request.peerPinnedDeviceId, peerDeviceId, projectId);
    if (!gate.allowed) {
        Rejection refused;
        refused.clientId = clientId;
        refused.extraDetails = gate.logData;
        refused.gateReason = syncPairingGateReasonName(gate.reason);
        refused.pairingPending = gate.pairingPending;
        refused.peerDeviceId = peerDeviceId;
        refused.declaredPinnedId = request.peerPinnedDeviceId;
        refused.projectId = projectId;
        // While pairing is pending the connection stays open and can still carry pairing frames;
        // every other gate refusal closes it. The client remains unauthorized in either case.
        refused.disconnect = !gate.pairingPending;
        co_await sendRejectAndDisconnect(std::move(refused));
        co_return;
    }

    // Reported before the repository has accepted, so a reported start can still be followed by a
    // failure.
    m_started.add(peerDeviceId);
    const int schemaVersion = sessionSchemaVersion(request.peerSchemaVersion);
    // State and authorization must exist before the acceptance is awaited: the client may answer
    // as soon as it sees the accept, and dispatch would drop its first batch and disconnect it
    // otherwise.
    m_deps.clients->initClient(clientId, peerDeviceId, request.peerChangelogCount, request.peerLogicalActionCount,
                               projectId, schemaVersion);
    m_deps.clients->authorize(clientId);
    m_log->i(QStringLiteral("Handling sync request"),
             Json{{"clientId", clientId},
                  {"projectId", projectId},
                  {"peerSchema", request.peerSchemaVersion},
                  {"peerChangelogCount", requestCountOrNull(request.peerChangelogCount)},
                  {"peerDeviceId", *peerDeviceId},
                  {"syncSessionId", requestTextOrNull(request.peerSessionId)}});

    // The accept echoes the request's session id and is signed with the key the request was verified
    // with, so the client can tell it answers this request.
    std::optional<SyncAcceptSigning> signing = SyncAcceptSigning{request.peerSessionId.value_or(QString()), *key};
    // A count rather than a flag, because one client may send a second sync_request while the
    // first is waiting. The count then goes 1, 2, and back to 1 when the first returns, so the
    // client still counts as being accepted until the second returns too.
    ++m_accepting[clientId];
    FailureOr<SyncAcceptOutcome> accepted =
        co_await m_deps.repository->acceptSyncRequest(clientId, request, std::move(signing));
    // The entry is removed at zero because handleClientSyncComplete tests only whether the id is
    // present; a leftover zero would read as an acceptance still pending.
    if (--m_accepting[clientId] <= 0) {
        m_accepting.remove(clientId);
    }
    // Taken out before the outcome is examined, so a failed acceptance leaves no mark behind for
    // this client id.
    const bool completedMeanwhile = m_completedWhileAccepting.remove(clientId);
    const QString peerLabel = *peerDeviceId;
    if (accepted.isLeft()) {
        const QString text = accepted.left().errorMessage();
        m_log->e(QStringLiteral("Failed to accept sync request"), Json{{"clientId", clientId}, {"message", text}});
        EnhancedSyncLogger::logHandshakeError(text, peerLabel);
        co_return;
    }
    const SyncAcceptOutcome outcome = accepted.right();
    // The state can vanish during the wait. If sync_complete arrived meanwhile, the mark tells so,
    // and the baseline is saved with the device and project ids kept from the request, since the
    // client's state can no longer supply them.
    if (!(*m_deps.clients)[clientId]) {
        if (completedMeanwhile) {
            m_deps.clients->saveDeferredOwnBaseline(outcome.localCount, peerDeviceId, projectId);
        } else {
            // The connection went without completing: nothing says what the peer holds.
            m_log->d(QStringLiteral("Client gone before its acceptance returned, own baseline not saved"),
                     Json{{"clientId", clientId}, {"projectId", projectId}});
        }
    } else {
        // Both counts come only with the outcome, so initClient could not set them earlier.
        m_deps.clients->setOwnChangelogCount(clientId, outcome.localCount);
        m_deps.clients->setTotalSentToClient(clientId, outcome.totalSent);
    }
    m_log->i(QStringLiteral("Sync request accepted and changelogs sent"),
             Json{{"clientId", clientId},
                  {"ownChangelogCount", outcome.localCount},
                  {"totalSentToClient", outcome.totalSent}});
    // The label shows the version the peer asked for, not the capped one the session runs at. An
    // absent peer count appears here as 0, whereas the log entry at the start of the session shows
    // it as null.
    EnhancedSyncLogger::logHandshakeComplete(peerLabel, 0, QStringLiteral("v%1").arg(request.peerSchemaVersion),
                                             request.peerChangelogCount.value_or(0), outcome.localCount);
}

// Logs the refusal, sends it, announces the pin where that is wanted and closes the connection
// where that is wanted, in this order. A failure to send or to broadcast is logged and does not
// stop the later steps, so a client that could not be told is still disconnected.
QCoro::Task<void> SyncRequestHandlerImpl::sendRejectAndDisconnect(Rejection rejection) {
    const QString clientId = rejection.clientId;
    Json data{{"clientId", clientId},
              {"peerDeviceId", requestTextOrNull(rejection.peerDeviceId)},
              {"peerDeclaredPinnedId", requestTextOrNull(rejection.declaredPinnedId)},
              {"gateReason", rejection.gateReason},
              {"isPairingPending", rejection.pairingPending},
              {"keptConnectionAlive", !rejection.disconnect},
              {"pinnedDeviceId", requestTextOrNull(m_deps.pins->getPinnedDeviceId())},
              {"localDeviceId", requestTextOrNull(m_deps.localDeviceId ? m_deps.localDeviceId() : std::nullopt)}};
    // Merged only when the details are a JSON object. A name already in the data takes the value
    // from the details.
    if (rejection.extraDetails.is_object()) {
        for (const auto& [name, value] : rejection.extraDetails.items()) {
            data[name] = value;
        }
    }
    m_log->w(QStringLiteral("Rejecting sync request: pairing gate denied"), data);

    // The client is given only the reason; the pins and device ids gathered above go to the log
    // alone.
    const WsChangelogMessage reject = WsChangelogMessage::syncRejectReason(m_deps.clock->now(), rejection.gateReason);
    try {
        // Awaited so that the refusal is handed to the server before the connection is closed
        // below.
        co_await m_deps.server.sendToClient(clientId, reject.envelope());
    } catch (...) {
        m_log->w(QStringLiteral("sync_reject send failed"), Json{{"clientId", clientId}},
                 LogError(std::current_exception()));
    }

    // mayBroadcastAfterReject has to be the last condition because it records the broadcast as
    // made. Asked earlier, a refusal that broadcasts nothing would use up the project's interval.
    if (rejection.broadcastPin && m_deps.broadcastPinChanged && mayBroadcastAfterReject(rejection.projectId)) {
        try {
            // Announces the pin held for this project, where the log entry above reports the one
            // returned without naming a project.
            co_await m_deps.broadcastPinChanged(m_deps.pins->getPinnedDeviceIdForProject(rejection.projectId),
                                                rejection.projectId);
        } catch (...) {
            m_log->w(QStringLiteral("pin_changed broadcast after reject failed"), Json::object(),
                     LogError(std::current_exception()));
        }
    }

    if (rejection.disconnect) {
        co_await disconnectQuietly(clientId, QStringLiteral("disconnectClient after reject failed"));
    }
}

// Limits pin broadcasts to one per project and interval, and records the time when it agrees, so a
// broadcast that then fails counts as well. If the last one was at 1000 ms and the interval were
// 500 ms, a call at 1499 is refused and one at 1500 allowed. A call at 900 is allowed too: the
// wall clock was set back, and waiting for it to catch up could silence the project for long.
bool SyncRequestHandlerImpl::mayBroadcastAfterReject(const QString& projectId) {
    const qint64 now = m_deps.wallClock->nowMilliseconds();
    const qint64 interval = std::chrono::milliseconds(kRejectBroadcastInterval).count();
    const auto last = m_lastRejectBroadcast.constFind(projectId);
    if (last != m_lastRejectBroadcast.cend() && now - last.value() < interval && now >= last.value()) {
        return false;
    }
    // Old entries are cleared only when the memory is full. One whose interval has passed no
    // longer holds anything back, so dropping it changes no later answer.
    if (m_lastRejectBroadcast.size() >= kMaxRememberedRejectProjects) {
        for (auto it = m_lastRejectBroadcast.begin(); it != m_lastRejectBroadcast.end();) {
            it = now - it.value() >= interval ? m_lastRejectBroadcast.erase(it) : std::next(it);
        }
        // All remembered projects are still within their interval, so the broadcast is skipped
        // rather than the memory grown. The requester has already been sent its refusal.
        if (m_lastRejectBroadcast.size() >= kMaxRememberedRejectProjects) {
            return false;
        }
    }
    m_lastRejectBroadcast.insert(projectId, now);
    return true;
}

QCoro::Task<void> SyncRequestHandlerImpl::handleClientSyncComplete(QString clientId) {
    std::exception_ptr failure;
    try {
        // Copied before completeClient runs, because the device and project ids are needed after
        // the wait, when the tracker may no longer hold the client.
        const std::optional<SyncClientState> state = (*m_deps.clients)[clientId];
        const std::optional<QString> peerDeviceId = state ? state->peerDeviceId : std::nullopt;
        const std::optional<QString> projectId = state ? std::optional<QString>(state->projectId) : std::nullopt;
        // Marked before the wait below, since the acceptance may resume during it and look for the
        // mark. Only a client that still has state is marked, so a sync_complete for an unknown id
        // leaves nothing behind.
        if (state && m_accepting.contains(clientId)) {
            m_completedWhileAccepting.insert(clientId);
        }
        const std::optional<qint64> applied = co_await m_deps.clients->completeClient(clientId);
        // Without an applied count, no contact time is stored and nothing is reported. With one,
        // the contact time is stored before listeners hear of the result.
        if (applied && peerDeviceId && projectId) {
            co_await m_deps.pins->setPeerLastContactAt(*projectId, *peerDeviceId, m_deps.clock->now());
        }
        if (applied) {
            m_applied.add(SyncIncomingApplied{*applied, peerDeviceId});
            if (projectId && m_deps.repository) {
                // Open screens of the project reload what the session changed (also when nothing).
                m_deps.repository->reportIncomingApplied(*projectId, *applied);
            }
        }
        m_log->i(QStringLiteral("Client sync complete"), Json{{"clientId", clientId}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->e(QStringLiteral("sync_complete handling failed"), Json{{"clientId", clientId}}, LogError(failure));
    }
}

// Only logs; no transfer state changes here. The total stays 0 when the payload is absent, the
// field is missing or its value is not an integer, so 3 is logged as 3 but 3.0 as 0.
void SyncRequestHandlerImpl::handleFileTransferComplete(const QString& clientId, const WsMessage& message) {
    qint64 fileTotal = 0;
    if (const Json* payload = message.payload()) {
        const auto count = payload->find("fileCount");
        if (count != payload->end() && count->is_number_integer()) {
            fileTotal = count->get<qint64>();
        }
    }
    m_log->i(QStringLiteral("File transfer phase complete"), Json{{"clientId", clientId}, {"fileTotal", fileTotal}});
}

// The task passed in is already running, as QCoro tasks start when called; this waits for its end
// and turns a failure into a log entry with the client id.
QCoro::Task<void> SyncRequestHandlerImpl::runPairingHandler(QCoro::Task<void> work, QString failureMessage,
                                                            QString clientId) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->e(failureMessage, Json{{"clientId", clientId}}, LogError(failure));
    }
}

// Turns a failed disconnect into a warning, so callers may detach it or await it without a catch
// of their own. Both texts are taken by value because a detached run can outlast the caller's
// variables, such as the loop variable in stop().
QCoro::Task<void> SyncRequestHandlerImpl::disconnectQuietly(QString clientId, QString failureMessage) {
    std::exception_ptr failure;
    try {
        co_await m_deps.server.disconnectClient(clientId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_log->w(failureMessage, Json{{"clientId", clientId}}, LogError(failure));
    }
}

// Built in place on the heap: the constructor and the frame table hand out this object's address,
// so it must stay where it was created.
std::shared_ptr<SyncRequestHandlerImpl> createSyncRequestHandler(SyncRequestHandlerImpl::Dependencies dependencies) {
    return std::make_shared<SyncRequestHandlerImpl>(std::move(dependencies));
}

} // namespace tovrin
