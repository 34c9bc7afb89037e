/*
 * Runs the joiner's side of a project share, from the scanned QR text to an open connection with
 * the join request sent. connectAndJoin prepares a fresh session and returns its event stream,
 * then runConnect dials the offer's addresses in rounds, falls back to peers found by discovery,
 * and hands the winning socket to adoptChannel. From there incoming texts go to the router and the
 * end of the connection goes to the reconnect handler, which adopts its new sockets through the
 * same method. All these parts share one session, and each join is told apart by its generation,
 * checked after the awaits so that an older procedure drops out silently. The object must be owned
 * by a shared_ptr, because its callbacks and coroutines rely on weak_from_this and
 * shared_from_this.
 */
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/project_sharing/data/joiner/joiner_chunk_processor.h"
#include "features/project_sharing/data/joiner/joiner_message_router.h"
#include "features/project_sharing/data/joiner/joiner_reconnect_handler.h"

#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>

#include <cerrno>

namespace tovrin {

namespace {

constexpr char kJoinerLogTag[] = "InitialSyncRepo";

// A URL the platform would refuse as "invalid" (and report as a refused connect) is malformed input,
// not an unreachable owner.
void joinerRequireDialableUrl(const QString& host, int port, const QString& url) {
    // QHostAddress parses literal IP addresses and does no lookup, so a host name gives a null
    // address and is refused here, as are ports such as 0 or 70000.
    const QHostAddress address(host.trimmed());
    const QUrl parsed(url);
    if (address.isNull() || port < 1 || port > 65535 || !parsed.isValid() || parsed.host().isEmpty()) {
        throw ArgumentError(QStringLiteral("Malformed owner address: %1").arg(url));
    }
}

// Decides the log level in logConnectFailure: these codes mean no path to the owner and give a
// warning, while others, a refused connection among them, are logged as errors.
bool joinerUnreachableErrno(int code) {
    return code == EHOSTUNREACH || code == EHOSTDOWN || code == ENETUNREACH;
}

} // namespace

// Adds the system's code unless the message already carries one: "Connection refused" with code
// 111 becomes "Connection refused (errno = 111)", and a text that already holds "errno = " stays
// as it is.
QString joinerSocketErrorText(const SocketException& error) {
    QString text = error.message();
    if (error.osErrorCode() && !text.contains(QStringLiteral("errno = "))) {
        text += QStringLiteral(" (errno = %1)").arg(*error.osErrorCode());
    }
    return text;
}

// How the attempts of one connect procedure ended.
struct JoinerSyncHandler::ConnectTally {
    // A single timeout decides the final report: runConnect then raises the timeout event even if
    // other addresses refused.
    int timedOut = 0;
    // Overwritten by each socket failure, together with lastFailure, so the two describe the same
    // attempt; empty when that failure carried no system code.
    std::optional<int> lastErrno;
    std::optional<QString> lastFailure;
};

JoinerSyncHandler::JoinerSyncHandler(JoinerSyncHandlerDeps deps)
    : m_deps(std::move(deps)), m_log(AppLogger::tag(QString::fromLatin1(kJoinerLogTag))) {}

// The session is shared with the processor, the router and the reconnect handler, which a
// suspended coroutine can keep alive longer than this object. It is therefore reset here and not
// left to its last holder.
JoinerSyncHandler::~JoinerSyncHandler() {
    m_session->reset();
}

// Built on first use and then kept, so the router and the reconnect handler work with the same
// processor as this class.
JoinerChunkProcessor& JoinerSyncHandler::processor() {
    if (!m_processor) {
        m_processor = std::make_shared<JoinerChunkProcessor>(m_session, m_deps.import, m_deps.files, m_deps.scheduler,
                                                             m_deps.wallClock, m_log);
    }
    return *m_processor;
}

JoinerMessageRouter& JoinerSyncHandler::router() {
    if (!m_router) {
        // Called for its effect: m_processor is passed on the next line and would still be null if
        // nothing had asked for the processor yet.
        processor();
        m_router = std::make_shared<JoinerMessageRouter>(m_session, m_deps.import, m_processor, m_deps.keys,
                                                         m_deps.wallClock, m_log);
    }
    return *m_router;
}

JoinerReconnectHandler& JoinerSyncHandler::reconnectHandler() {
    if (!m_reconnect) {
        processor();
        // The reconnect handler belongs to this object and stores the callback, so a strong
        // pointer in it would form a cycle and neither would be freed.
        const std::weak_ptr<JoinerSyncHandler> weak = weak_from_this();
        m_reconnect = std::make_shared<JoinerReconnectHandler>(m_session, m_processor, m_deps.dialer, m_deps.scheduler,
                                                               m_deps.wallClock, m_deps.jitter, m_log,
                                                               [weak](std::unique_ptr<QWebSocket> socket) {
                                                                   if (const auto self = weak.lock()) {
                                                                       self->adoptChannel(std::move(socket), true);
                                                                   }
                                                               });
    }
    return *m_reconnect;
}

// Starts a join and returns its events before any dialling begins. The order matters: the old
// timer and session are cleared first, because everything assigned after the reset belongs to the
// new join. A further call takes the session over, and the procedure started earlier stops at its
// next isCurrent check.
Stream<InitialSyncEvent> JoinerSyncHandler::connectAndJoin(QString deviceId, QString deviceName, QString joinerUserId,
                                                           QrPayload offer) {
    processor().cancelChunkTimer();
    m_session->reset();
    processor().resetForJoin();
    m_session->events = std::make_shared<StreamController<InitialSyncEvent>>();
    m_session->waits = std::make_shared<StoppableWaits>(m_deps.scheduler);
    m_session->startedAt = m_deps.wallClock->now();
    m_session->joinerUserId = std::move(joinerUserId);
    // Offer and device id are passed as copies here, since the posted call below moves both out.
    reconnectHandler().setOffer(offer, deviceId);
    router();
    Stream<InitialSyncEvent> events = m_session->events->stream();
    // From the next turn of the loop: whatever the procedure raises reaches the caller, who listens only
    // once this returns.
    const std::weak_ptr<JoinerSyncHandler> weak = weak_from_this();
    postToEventLoop(
        [weak, generation = m_session->generation, offer = std::move(offer), deviceId = std::move(deviceId),
         deviceName = std::move(deviceName)]() {
            const auto self = weak.lock();
            // Another join may have started, or this object may be gone, between posting and
            // running; in either case nothing is dialled.
            if (self && self->isCurrent(generation)) {
                detach(self->runConnect(generation, offer, deviceId, deviceName), QStringLiteral("joiner connect"));
            }
        },
        QStringLiteral("joiner connect"));
    return events;
}

QCoro::Task<FailureOr<Unit>> JoinerSyncHandler::confirmReadyToReceive() {
    const auto self = shared_from_this();
    auto confirming = processor().confirmReadyToReceive();
    co_return co_await std::move(confirming);
}

QCoro::Task<FailureOr<Unit>> JoinerSyncHandler::cancelJoin() {
    const auto self = shared_from_this();
    auto cancelling = processor().cancelJoin();
    co_return co_await std::move(cancelling);
}

// Turns both kinds of bad input into a Left: text that is not recognised gives a fixed message,
// while an exception during parsing is logged and its description added to the message.
FailureOr<QrPayload> JoinerSyncHandler::parseQrCode(const QString& text) const {
    m_log->d(QStringLiteral("QR code scanned"));
    try {
        std::optional<QrPayload> offer = QrPayload::fromQrString(text);
        if (!offer) {
            return Left(Failure(QStringLiteral("Invalid QR code format")));
        }
        return Right(std::move(*offer));
    } catch (...) {
        const QString error = describeException(std::current_exception());
        m_log->e(QStringLiteral("Failed to parse QR code"), Json{}, LogError(error));
        return Left(Failure(QStringLiteral("Invalid QR code: %1").arg(error)));
    }
}

// Makes a socket the session's connection, for the first connect and for each reconnect. The
// channel's callbacks hold weak pointers only, so a channel kept somewhere does not keep this
// handler alive.
void JoinerSyncHandler::adoptChannel(std::unique_ptr<QWebSocket> socket, bool reconnected) {
    auto channel =
        std::make_shared<JoinerChannel>(std::move(socket), QStringLiteral("joiner-%1").arg(++m_connectionCount));
    if (m_session->channel) {
        // The old channel is silenced before it is replaced, so its late texts do not mix with
        // those of the new connection.
        m_session->channel->stopListening();
    }
    m_session->channel = channel;
    const std::weak_ptr<JoinerSyncHandler> weak = weak_from_this();
    const std::weak_ptr<JoinerChannel> weakChannel = channel;
    const QString errorMessage =
        reconnected ? QStringLiteral("WebSocket error on reconnect") : QStringLiteral("WebSocket error");
    channel->listen(
        [weak](const QString& text) {
            if (const auto self = weak.lock()) {
                self->router().handleMessage(text);
            }
        },
        [weak, errorMessage, reconnected](const QString& error) {
            if (const auto self = weak.lock()) {
                self->m_log->e(errorMessage, Json{}, LogError(error));
                // An error on the first connection also reaches the caller as an event; on a
                // reconnected one it is just logged.
                if (!reconnected) {
                    self->m_session->raise(SyncErrorEvent{QStringLiteral("Connection error"), error});
                }
            }
        },
        [weak, weakChannel] {
            const auto self = weak.lock();
            // Only the end of the connection in use matters; one replaced meanwhile is let go quietly.
            if (self && self->m_session->channel && self->m_session->channel == weakChannel.lock()) {
                self->reconnectHandler().onConnectionClosed();
            }
        },
        m_log);
}

// Dials one address and returns the socket, or null after a timeout or socket error, which it
// records in the tally. Other exceptions pass through to the caller. The tally is a reference into
// runConnect's frame and stays valid because each caller awaits the result. The number serves the
// log: it is the round in runConnect and the position in the list in discoveryFallback.
QCoro::Task<std::unique_ptr<QWebSocket>> JoinerSyncHandler::attempt(QString host, int port, int number,
                                                                    ConnectTally& tally) {
    const QString url = wsUrlFor(host, port);
    // Stands before the try, so a malformed address is not tallied as a failed attempt: the
    // ArgumentError travels up to runConnect, which ends the procedure with an error event.
    joinerRequireDialableUrl(host, port, url);
    try {
        // A connect that is not ready in time is aborted and freed by the dialer: nothing stays half-open.
        auto dialling = m_deps.dialer->connectWebSocket(url, kAttemptTimeout);
        std::unique_ptr<QWebSocket> socket = co_await std::move(dialling);
        co_return socket;
    } catch (const TimeoutException&) {
        m_log->w(QStringLiteral("WebSocket connection attempt timed out"),
                 Json{{"ipAddress", host}, {"port", port}, {"attempt", number}});
        ++tally.timedOut;
    } catch (const SocketException& error) {
        // A refused or unreachable address is one failed attempt; the others may still answer.
        const QString text = joinerSocketErrorText(error);
        m_log->w(QStringLiteral("WebSocket connection attempt failed"),
                 Json{{"ipAddress", host},
                      {"port", port},
                      {"attempt", number},
                      {"errno", error.osErrorCode() ? Json(*error.osErrorCode()) : Json()},
                      {"error", text}});
        tally.lastErrno = error.osErrorCode();
        tally.lastFailure = text;
    }
    co_return std::unique_ptr<QWebSocket>();
}

// Asks discovery for peers that have the project and dials their addresses one after another on
// the offer's port. Null means that no socket was won, whether through timeout, lack of peers,
// failed attempts or a newer join; the caller tells the last case apart with its own isCurrent
// check.
QCoro::Task<std::unique_ptr<QWebSocket>> JoinerSyncHandler::discoveryFallback(quint64 generation, QrPayload offer,
                                                                              ConnectTally& tally) {
    // The peer query, bounded: what arrives after the limit is dropped.
    Completer<std::optional<QList<Peer>>> answered;
    // Captures nothing and takes all it needs as parameters, which are kept in its coroutine
    // frame. After a timeout this function returns while the query may still be suspended, and
    // captures would then die with the lambda object.
    auto query = [](std::shared_ptr<DiscoveryRepository> discovery, QString projectId,
                    Completer<std::optional<QList<Peer>>> done) -> QCoro::Task<void> {
        QList<Peer> peers;
        try {
            auto asking = discovery->getPeersWithProject(projectId);
            const FailureOr<QList<Peer>> result = co_await std::move(asking);
            if (result.isRight()) {
                peers = result.right();
            }
        } catch (...) {
            // A failed query counts as no peers.
        }
        // The timer may have answered already, and a completer is completed once; the late peers
        // are dropped here.
        if (!done.isCompleted()) {
            done.complete(std::optional<QList<Peer>>(std::move(peers)));
        }
    };
    detach(query(m_deps.discovery, offer.projectId, answered), QStringLiteral("joiner discovery fallback"));
    // Held in a local so that the timer lives as long as this function waits. If the query answers
    // first, a later firing finds the completer completed and does nothing.
    const Timer limit = m_deps.scheduler->singleShot(kDiscoveryTimeout, [answered]() mutable {
        if (!answered.isCompleted()) {
            answered.complete(std::nullopt);
        }
    });
    auto waiting = answered.future();
    const std::optional<QList<Peer>> peers = co_await std::move(waiting);
    if (!isCurrent(generation)) {
        co_return std::unique_ptr<QWebSocket>();
    }
    if (!peers) {
        m_log->w(QStringLiteral("mDNS fallback timed out"));
        co_return std::unique_ptr<QWebSocket>();
    }
    if (peers->isEmpty()) {
        co_return std::unique_ptr<QWebSocket>();
    }
    QStringList addresses;
    for (const Peer& peer : *peers) {
        const QString address = peer.ipAddress.trimmed();
        // Leaves out blanks, the offer's main address, link-local addresses and duplicates. With
        // offer address A and peers at A, B, B and one in 169.254, just B is dialled.
        if (address.isEmpty() || address == offer.ipAddress || address.startsWith(QStringLiteral("169.254.")) ||
            addresses.contains(address)) {
            continue;
        }
        addresses << address;
    }
    if (addresses.isEmpty()) {
        m_log->w(QStringLiteral("No fallback IPs available for owner reconnect"),
                 Json{{"projectId", offer.projectId}, {"ipAddress", offer.ipAddress}, {"peerCount", peers->size()}});
        co_return std::unique_ptr<QWebSocket>();
    }
    int number = 0;
    for (const QString& address : addresses) {
        ++number;
        m_log->i(QStringLiteral("Trying mDNS fallback IP"),
                 Json{{"ipAddress", address}, {"port", offer.port}, {"projectId", offer.projectId}});
        auto trying = attempt(address, offer.port, number, tally);
        std::unique_ptr<QWebSocket> socket = co_await std::move(trying);
        // Comes before the look at the socket: one that opened for an outdated join is destroyed
        // with its unique_ptr and not handed on.
        if (!isCurrent(generation)) {
            co_return std::unique_ptr<QWebSocket>();
        }
        if (socket) {
            co_return socket;
        }
    }
    co_return std::unique_ptr<QWebSocket>();
}

void JoinerSyncHandler::logConnectFailure(std::optional<int> osError, const QString& error) const {
    if (osError && joinerUnreachableErrno(*osError)) {
        m_log->w(QStringLiteral("Owner unreachable — no route to host"), Json{{"errno", *osError}, {"error", error}});
        return;
    }
    m_log->e(QStringLiteral("Failed to connect to owner"), Json{}, LogError(error, currentStackTrace()));
}

// Carries one join from the first dial to the sent join request. Each round tries the offer's
// addresses in order and the first open socket wins; discovery is asked after all rounds have
// failed. A current join ends in one closing event: established, timed out or an error. An
// outdated one returns without any.
QCoro::Task<void> JoinerSyncHandler::runConnect(quint64 generation, QrPayload offer, QString deviceId,
                                                QString deviceName) {
    const auto self = shared_from_this();
    // Kept locally because a new join replaces the session's waits; the pause below must answer to
    // the stop of its own join.
    const std::shared_ptr<StoppableWaits> waits = m_session->waits;
    try {
        m_log->i(QStringLiteral("Connecting to owner via QR"),
                 Json{{"ipAddress", offer.ipAddress}, {"port", offer.port}, {"projectId", offer.projectId}});
        ConnectTally tally;
        std::unique_ptr<QWebSocket> socket;
        const QStringList addresses = offer.connectIps();
        for (int round = 1; round <= kConnectRounds && !socket; ++round) {
            for (const QString& address : addresses) {
                m_log->i(QStringLiteral("Initial WebSocket connect attempt"), Json{{"attempt", round},
                                                                                   {"maxAttempts", kConnectRounds},
                                                                                   {"ipAddress", address},
                                                                                   {"port", offer.port}});
                auto trying = attempt(address, offer.port, round, tally);
                socket = co_await std::move(trying);
                if (!isCurrent(generation)) {
                    co_return;
                }
                if (socket) {
                    // Leaves the address loop; the outer loop then ends through its own test for a
                    // socket.
                    break;
                }
            }
            if (!socket && round < kConnectRounds) {
                // Announces the coming round, so the first retry is reported as 2. The pause grows
                // with the round, 1 s after the first and 2 s after the second, and there is none
                // after the last.
                m_session->raise(ConnectionRetryingEvent{round + 1, kConnectRounds});
                auto pausing = waits->delay(std::chrono::milliseconds(1000 * round));
                if (co_await std::move(pausing) == WaitOutcome::stopped || !isCurrent(generation)) {
                    co_return;
                }
            }
        }
        if (!socket) {
            // Gets the same tally, so the outcome of the fallback attempts also counts in the
            // choice of event below.
            auto falling = discoveryFallback(generation, offer, tally);
            socket = co_await std::move(falling);
            if (!isCurrent(generation)) {
                co_return;
            }
        }
        if (!socket) {
            // Reports a refusal only if nothing timed out. Two refusals and one timeout give the
            // timeout event, and so does a run in which no address could be dialled at all, since
            // lastFailure is then empty.
            if (tally.timedOut == 0 && tally.lastFailure) {
                // Every address answered with a refusal: say so, with the system's error.
                logConnectFailure(tally.lastErrno, *tally.lastFailure);
                m_session->raise(SyncErrorEvent{QStringLiteral("Failed to connect"), *tally.lastFailure});
                co_return;
            }
            m_log->w(QStringLiteral("WebSocket connection timed out after all attempts"));
            m_session->raise(ConnectionTimeoutEvent{});
            co_return;
        }
        // The channel has to be in the session before the join request goes out through it, and
        // the caller hears of the connection after the request was handed over.
        adoptChannel(std::move(socket), false);
        m_session->send(WsSyncMessage::joinRequest(m_deps.wallClock->now(), offer.accessCode, deviceId, deviceName,
                                                   offer.projectId));
        m_log->d(QStringLiteral("Join request sent"));
        m_session->raise(ConnectionEstablishedEvent{});
    } catch (...) {
        const QString error = describeException(std::current_exception());
        // A failure of an outdated join is dropped, as the session's event stream now belongs to
        // another one.
        if (!isCurrent(generation)) {
            co_return;
        }
        logConnectFailure(std::nullopt, error);
        m_session->raise(SyncErrorEvent{QStringLiteral("Failed to connect"), error});
    }
}

} // namespace tovrin
