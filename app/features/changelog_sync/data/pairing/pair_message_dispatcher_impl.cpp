/*
 * Delivers pairing requests, answers and revocations to a peer named by device id. A send looks
 * the peer up in discovery, refreshing and retrying on a miss, then tries its addresses in turn
 * until one accepts the frame. Answers may also travel back on the connection that brought the
 * request. Undelivered answers and revocations pass to detached retry loops, tracked in two sets
 * so that the same item is not retried twice. The loops and lookups pause through one shared wait
 * object, and stopping it ends them at quit.
 */
#include "features/changelog_sync/data/pairing/pair_message_dispatcher_impl.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pin_changed_outgoing_sender.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

namespace {

// Builds text for log entries only; the senders are given address and port separately.
QString pairDispatchAddress(const QString& address, int port) {
    return address + QLatin1Char(':') + QString::number(port);
}

// Runs detached, so it takes its arguments by value and catches whatever the handler throws, as no
// caller is left to receive it. The handler expects a client id, and an answer read from an
// outgoing socket has none, so one is made from the in-band prefix and the device id.
QCoro::Task<void> pairResponseInBandQuietly(std::shared_ptr<PairResponseHandler> responses, QString toDeviceId,
                                            WsMessage frame, std::shared_ptr<CategorizedLogger> log) {
    try {
        co_await responses->handle(QString::fromLatin1(PairResponseHandler::kInBandPrefix) + toDeviceId,
                                   std::move(frame));
    } catch (...) {
        log->w(QStringLiteral("in-band pair_response handling failed"),
               Json{{"fromDeviceId", toDeviceId}, {"error", describeException(std::current_exception())}});
    }
}

} // namespace

// The log and the waits are initialised from m_deps, not from the parameter, which has already
// been moved from. This relies on m_deps being declared before them in the class, because members
// are initialised in declaration order. A missing logger falls back to the sync logger.
PairMessageDispatcherImpl::PairMessageDispatcherImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()), m_waits(m_deps.scheduler) {}

// A second call returns at the first check, so the summary is logged once at most.
void PairMessageDispatcherImpl::stop() {
    if (m_waits.isStopped()) {
        return;
    }
    // Counted before the waits are stopped, because a redelivery loop removes its entry from these
    // sets when it ends.
    const auto responses = static_cast<qint64>(m_responseRedeliveries.size());
    const auto revocations = static_cast<qint64>(m_revokeRedeliveries.size());
    m_waits.stop();
    if (responses + revocations > 0) {
        m_log->i(QStringLiteral("PairMessageDispatcher: redeliveries stopped at quit"),
                 Json{{"pendingResponses", responses}, {"pendingRevocations", revocations}});
    }
}

// ---- finding the peer ----

std::optional<Peer> PairMessageDispatcherImpl::peerFromSnapshot(const QString& deviceId) const {
    // Looks only at the peers discovery already holds and starts no query, which makes it cheap
    // enough for the rediscovery polling.
    for (const Peer& peer : m_deps.discovery->currentPeers()) {
        if (peer.id.value() == deviceId) {
            return peer;
        }
    }
    return std::nullopt;
}

// One lookup without a pause: the snapshot first, then a discovery query if the peer is not in it.
// A failed query, an exception and an absent peer all come back as nullopt, so callers handle a
// single kind of miss.
QCoro::Task<std::optional<Peer>> PairMessageDispatcherImpl::resolvePeer(QString deviceId) {
    try {
        if (auto peer = peerFromSnapshot(deviceId)) {
            co_return peer;
        }
        const FailureOr<QList<Peer>> found = co_await m_deps.discovery->getDiscoveredPeers();
        if (found.isRight()) {
            for (const Peer& peer : found.right()) {
                if (peer.id.value() == deviceId) {
                    co_return peer;
                }
            }
        }
    } catch (...) {
        m_log->w(QStringLiteral("PairMessageDispatcher: failed to resolve peer"),
                 Json{{"deviceId", deviceId}, {"error", describeException(std::current_exception())}});
    }
    co_return std::nullopt;
}

// A failed refresh is only logged, because the next lookup may still find the peer; letting the
// exception out would end the whole retry sequence.
QCoro::Task<void> PairMessageDispatcherImpl::refreshDiscoveryAfterMiss(QString deviceId, int attempt) {
    try {
        co_await m_deps.discovery->refreshPeerDiscovery();
    } catch (...) {
        m_log->d(
            QStringLiteral("PairMessageDispatcher: discovery refresh after miss failed"),
            Json{{"deviceId", deviceId}, {"attempt", attempt}, {"error", describeException(std::current_exception())}});
        m_log->d(QStringLiteral("PairMessageDispatcher: refresh miss stacktrace"), Json{{"st", Json(nullptr)}});
    }
}

// Repeats the lookup up to kResolveAttempts times, with a refresh and a pause between tries. With
// a limit of 3, an absent peer costs three lookups but two refreshes and two pauses, since nothing
// follows the last try. A stop during a pause gives the same nullopt as a peer that was not found.
QCoro::Task<std::optional<Peer>> PairMessageDispatcherImpl::resolvePeerWithRetry(QString deviceId) {
    for (int attempt = 1; attempt <= kResolveAttempts; ++attempt) {
        std::optional<Peer> peer = co_await resolvePeer(deviceId);
        if (peer) {
            co_return peer;
        }
        if (attempt < kResolveAttempts) {
            m_log->d(QStringLiteral("PairMessageDispatcher: peer not yet in discovery — retrying"),
                     Json{{"deviceId", deviceId}, {"attempt", attempt}, {"maxAttempts", kResolveAttempts}});
            co_await refreshDiscoveryAfterMiss(deviceId, attempt);
            if (co_await m_waits.delay(kResolvePause) == WaitOutcome::stopped) {
                break;
            }
        }
    }
    co_return std::nullopt;
}

// A peer without a usable port yields no addresses, so the sending loops run zero times and the
// message counts as undelivered. The current time is passed because the dialable addresses are
// worked out for a given moment.
QStringList PairMessageDispatcherImpl::addressesOf(const Peer& peer) const {
    if (peer.port <= 0) {
        return {};
    }
    return peer.dialIps(m_deps.clock->now());
}

// With two or more addresses each one gets kMultiAddressAttempts tries before the next has its
// turn. With one address or none the result is nullopt, which leaves the number of tries to the
// sender.
std::optional<int> PairMessageDispatcherImpl::attemptsFor(const QStringList& addresses) {
    return addresses.size() >= 2 ? std::optional<int>(kMultiAddressAttempts) : std::nullopt;
}

// The common path for revocations and for answers without a usable direct address. It returns true
// at the first address that accepts the message and does not try the rest. False covers an unknown
// peer, a skipped one, a stop and failure on all addresses; it schedules nothing itself, so
// redelivery is up to the caller.
QCoro::Task<bool> PairMessageDispatcherImpl::dispatch(QString toDeviceId, WsMessage message, bool skipUnreachable) {
    const std::optional<Peer> peer = co_await resolvePeerWithRetry(toDeviceId);
    if (!peer) {
        m_log->w(QStringLiteral("PairMessageDispatcher: peer not in discovery — dropping message"),
                 Json{{"toDeviceId", toDeviceId}, {"type", message.type()}, {"attempts", kResolveAttempts}});
        co_return false;
    }
    // Revocations set skipUnreachable and so avoid dialling a peer that discovery doubts; answers
    // leave it false and are tried regardless.
    if (skipUnreachable && (peer->probeUnreachable || peer->pendingVerification)) {
        m_log->i(QStringLiteral("PairMessageDispatcher: skipping send — peer not reachable"),
                 Json{{"toDeviceId", toDeviceId},
                      {"type", message.type()},
                      {"probeUnreachable", peer->probeUnreachable},
                      {"pendingVerification", peer->pendingVerification}});
        co_return false;
    }
    const QStringList addresses = addressesOf(*peer);
    const std::optional<int> attempts = attemptsFor(addresses);
    for (const QString& address : addresses) {
        // The stop is checked between addresses, so a send already under way is awaited to its end
        // but no new one begins.
        if (m_waits.isStopped()) {
            co_return false;
        }
        if (co_await m_deps.sender->send(address, message, peer->port, attempts)) {
            m_log->i(QStringLiteral("PairMessageDispatcher: outgoing pair message"),
                     Json{{"toDeviceId", toDeviceId},
                          {"type", message.type()},
                          {"peerAddress", pairDispatchAddress(address, peer->port)},
                          {"delivered", true}});
            co_return true;
        }
    }
    m_log->w(QStringLiteral("PairMessageDispatcher: outgoing pair message undelivered on all addresses"),
             Json{{"toDeviceId", toDeviceId},
                  {"type", message.type()},
                  {"addresses", addresses.join(QLatin1Char(','))},
                  {"port", peer->port}});
    co_return false;
}

// ---- requests ----

QCoro::Task<bool> PairMessageDispatcherImpl::sendPairRequest(QString projectId, QString requestId, QString toDeviceId) {
    // Holds the object alive across the suspensions below, even if the caller drops its own
    // reference while the request is being sent.
    auto self = shared_from_this();
    const QString localId = m_deps.identity->getDeviceId().value();
    const DateTime now = m_deps.clock->now();

    // The connect-back address is a hint taken from the first local IP. With no IPs, or when the
    // lookup throws, it stays empty and the request is still sent.
    std::optional<QString> connectBackIp;
    try {
        const QStringList ips = co_await m_deps.localIps();
        if (!ips.isEmpty()) {
            connectBackIp = ips.first();
        }
    } catch (...) {
        m_log->d(QStringLiteral("PairMessageDispatcher: could not resolve local connect-back address"),
                 Json{{"error", describeException(std::current_exception())}});
    }
    // serverPort may be unset or may return nothing; either way the frame carries no port.
    const std::optional<int> port = m_deps.serverPort ? m_deps.serverPort() : std::nullopt;
    const WsMessage frame = WsChangelogMessage::pairRequest(now, localId, projectId, requestId, connectBackIp,
                                                            port ? std::optional<qint64>(*port) : std::nullopt)
                                .envelope();

    // Only the asked device may answer this request.
    m_deps.responses->expectResponse(requestId, toDeviceId);

    // This lookup and the sending follow the registration of the expected answer. The answer can
    // arrive on the same socket while the send is still being awaited, so registering later could
    // leave it without a matching expectation.
    const std::optional<Peer> peer = co_await resolvePeerWithRetry(toDeviceId);
    if (!peer) {
        m_log->w(QStringLiteral("PairMessageDispatcher: peer not in discovery — dropping message"),
                 Json{{"toDeviceId", toDeviceId}, {"type", frame.type()}, {"attempts", kResolveAttempts}});
        co_return false;
    }
    const QStringList addresses = addressesOf(*peer);
    const std::optional<int> attempts = attemptsFor(addresses);
    // The callback is handed to the sender, so it holds a weak reference and does not prolong the
    // dispatcher's life. Once the dispatcher is gone, further frames are ignored. The device id is
    // captured by value because the callback may outlive this coroutine.
    std::weak_ptr<PairMessageDispatcherImpl> weak = self;
    auto onOtherFrame = [weak, toDeviceId](const WsMessage& other) {
        if (auto alive = weak.lock()) {
            alive->forwardInBand(toDeviceId, other);
        }
    };
    // Declared outside the loop so that the log entries below describe the last address tried,
    // whether it took the frame or failed. With no addresses both keep their initial values.
    AckAwareSendResult result;
    QString peerAddress;
    for (const QString& address : addresses) {
        if (m_waits.isStopped()) {
            break;
        }
        peerAddress = pairDispatchAddress(address, peer->port);
        result = co_await m_deps.sender->sendAwaitingAck(requestId, QString::fromLatin1(ws_type::pairRequestAck),
                                                         address, attempts, frame, onOtherFrame, peer->port);
        // Delivery alone ends the loop, even without an acknowledgement; going on to another
        // address could hand the peer the same request twice.
        if (result.delivered) {
            break;
        }
    }
    // A missing acknowledgement is only reported. The return value depends on delivery alone, so
    // true does not prove that the peer processed the request.
    if (result.delivered && !result.acked) {
        m_log->w(
            QStringLiteral("pair_request delivered but not acked — legacy peer or reply lost (black-hole suspect)"),
            Json{{"toDeviceId", toDeviceId}, {"requestId", requestId}, {"peerAddress", peerAddress}});
    }
    m_log->i(QStringLiteral("PairMessageDispatcher: outgoing pair message"), Json{{"toDeviceId", toDeviceId},
                                                                                  {"type", frame.type()},
                                                                                  {"peerAddress", peerAddress},
                                                                                  {"delivered", result.delivered},
                                                                                  {"acked", result.acked}});
    co_return result.delivered;
}

// Takes frames other than the acknowledgement that arrive on the request's socket and passes on
// only pair responses; the rest are ignored.
void PairMessageDispatcherImpl::forwardInBand(const QString& toDeviceId, const WsMessage& frame) {
    if (frame.type() != QLatin1String(ws_type::pairResponse)) {
        return;
    }
    m_log->i(QStringLiteral("pair_response received IN-BAND on the pair_request socket"),
             Json{{"fromDeviceId", toDeviceId}});
    // The sender's callback is an ordinary function and cannot await, so the handling is detached.
    // The task gets its own copies of the handler pointer, the frame and the log, and does not
    // need the dispatcher to stay alive.
    detach(pairResponseInBandQuietly(m_deps.responses, toDeviceId, frame, m_log),
           QStringLiteral("in-band pair_response"));
}

// ---- answers ----

WsMessage PairMessageDispatcherImpl::responseFrame(const ResponseFields& fields) const {
    // Stamped with the current time on each call. The retry loop calls it again for each attempt,
    // so a late answer carries the time of that attempt and not of the first send.
    return WsChangelogMessage::pairResponse(m_deps.clock->now(), fields.requestId, fields.accepted, fields.pairKey,
                                            fields.reason)
        .envelope();
}

// Tries both routes one after the other, so the requester may receive the same answer twice. One
// success is enough for true: in-band yes and dial no returns true and schedules nothing. Only
// when both fail is a redelivery scheduled, and the call then returns false although the answer
// may still arrive later.
QCoro::Task<bool> PairMessageDispatcherImpl::sendPairResponse(bool accepted, QString requestId, QString toDeviceId,
                                                              std::optional<QString> toIp, std::optional<int> toPort,
                                                              std::optional<QString> pairKey,
                                                              std::optional<QString> reason) {
    auto self = shared_from_this();
    ResponseFields fields{accepted, std::move(requestId), std::move(toDeviceId), std::move(toIp),
                          toPort,   std::move(pairKey),   std::move(reason)};
    const WsMessage frame = responseFrame(fields);
    const bool inBand = co_await trySendResponseInBand(fields, frame);
    // Dialled as well: the requester may have closed the request's socket without reading the answer.
    const bool delivered = co_await deliverResponseOnce(fields, frame);
    if (!inBand && !delivered) {
        scheduleResponseRedelivery(fields);
    }
    co_return inBand || delivered;
}

// Pushes the answer over the connection that brought the request, if that client is known and
// still connected. False means only that this route was not used or failed; the caller dials out
// in either case.
QCoro::Task<bool> PairMessageDispatcherImpl::trySendResponseInBand(ResponseFields fields, WsMessage frame) {
    const std::optional<QString> clientId =
        m_deps.clientIdForRequest ? m_deps.clientIdForRequest(fields.requestId) : std::nullopt;
    if (!clientId || !m_deps.isClientConnected(*clientId)) {
        co_return false;
    }
    // Answers without a key, such as a plain refusal, skip the sender check and need only a live
    // connection.
    if (fields.pairKey) {
        // Anyone may send a request in another device's name: the key rides back only on a connection
        // the registry's sender rule accepts as the requester's.
        const SenderEvidence evidence = m_deps.senders->evidenceFor(*clientId);
        const bool requester =
            co_await m_deps.senders->accepts(fields.toDeviceId, evidence, QStringLiteral("pair_response in-band"));
        if (!requester) {
            m_log->w(QStringLiteral("pair_response with key not pushed in-band — the request's connection is not the "
                                    "requester's"),
                     Json{{"requestId", fields.requestId}, {"clientId", *clientId}, {"toDeviceId", fields.toDeviceId}});
            co_return false;
        }
        // Checked again because the connection may have closed while the sender rule was being
        // awaited.
        if (!m_deps.isClientConnected(*clientId)) {
            co_return false;
        }
    }
    // A failed push must not escape, or sendPairResponse would end before it dials the requester.
    try {
        co_await m_deps.sendToClient(*clientId, frame);
        m_log->i(QStringLiteral("pair_response pushed in-band on the request socket"),
                 Json{{"requestId", fields.requestId}, {"clientId", *clientId}});
        co_return true;
    } catch (...) {
        m_log->d(QStringLiteral("in-band pair_response push failed — dial-out remains"),
                 Json{{"requestId", fields.requestId}, {"error", describeException(std::current_exception())}});
    }
    co_return false;
}

// One delivery round by dialling: first the address and port named for the requester, if usable,
// then the peer's discovered addresses. Both the first send and the redelivery loop use it, so the
// address check for keys is repeated in each round against what discovery knows at that time.
QCoro::Task<bool> PairMessageDispatcherImpl::deliverResponseOnce(ResponseFields fields, WsMessage frame) {
    if (m_waits.isStopped()) {
        co_return false;
    }
    std::optional<QString> toIp = fields.toIp;
    // Only an answer that carries a key has its named address compared with discovery; one without
    // a key goes to the named address as given.
    if (toIp && !toIp->isEmpty() && fields.pairKey) {
        // The key goes only to where discovery knows the requester to be: a named address must be one of
        // those.
        const std::optional<Peer> peer = co_await resolvePeer(fields.toDeviceId);
        // An unknown peer, or one without a usable port, has no addresses to match, so the named
        // address is dropped in those cases too.
        if (!peer || !addressesOf(*peer).contains(*toIp)) {
            m_log->w(QStringLiteral("pair_response with key: from_ip is not one of the requester's discovered "
                                    "addresses — using discovery"),
                     Json{{"toDeviceId", fields.toDeviceId}, {"requestId", fields.requestId}});
            // Clearing the address skips the direct send below and leaves the discovery dispatch
            // as the only route. The answer itself is not abandoned.
            toIp.reset();
        }
    }
    // Needs both a non-empty address and a port above zero; an address with port 0, for example,
    // goes straight to the dispatch. The stop is read again because the lookup above may have
    // suspended.
    if (toIp && !toIp->isEmpty() && fields.toPort && *fields.toPort > 0 && !m_waits.isStopped()) {
        const QString peerAddress = pairDispatchAddress(*toIp, *fields.toPort);
        const bool sent = co_await m_deps.sender->send(*toIp, frame, *fields.toPort, std::nullopt);
        m_log->i(QStringLiteral("pair_response direct-to-requester"), Json{{"toDeviceId", fields.toDeviceId},
                                                                           {"requestId", fields.requestId},
                                                                           {"accepted", fields.accepted},
                                                                           {"peerAddress", peerAddress},
                                                                           {"delivered", sent}});
        if (sent) {
            co_return true;
        }
        m_log->d(QStringLiteral("pair_response direct send failed — falling back to discovery dispatch"),
                 Json{{"toDeviceId", fields.toDeviceId}, {"requestId", fields.requestId}});
    }
    // Passes false for skipUnreachable, so a requester whose probe failed or is still pending is
    // dialled all the same.
    co_return co_await dispatch(fields.toDeviceId, frame, false);
}

// Starts at most one retry loop per request id. If a loop for the id is already waiting, the new
// fields are ignored and the earlier answer is the one that keeps being sent.
void PairMessageDispatcherImpl::scheduleResponseRedelivery(ResponseFields fields) {
    if (m_responseRedeliveries.contains(fields.requestId)) {
        return;
    }
    if (m_waits.isStopped()) {
        m_log->d(QStringLiteral("pair_response not redelivered — quitting"),
                 Json{{"toDeviceId", fields.toDeviceId}, {"requestId", fields.requestId}});
        return;
    }
    // Limits how many loops can wait at the same time. With the set at the limit a further answer
    // is logged and dropped, while those already waiting carry on.
    if (m_responseRedeliveries.size() >= kMaxResponseRedeliveries) {
        m_log->w(QStringLiteral("pair_response not redelivered — too many answers already waiting"),
                 Json{{"toDeviceId", fields.toDeviceId},
                      {"requestId", fields.requestId},
                      {"waiting", static_cast<qint64>(m_responseRedeliveries.size())}});
        return;
    }
    // The id goes in before the loop is created, because a QCoro task starts running when it is
    // called. If the first wait ended at once, the loop would remove its id before it was added,
    // and the id would then block later redeliveries. The move on the next line also empties
    // fields.
    m_responseRedeliveries.insert(fields.requestId);
    detach(retryResponseDelivery(shared_from_this(), std::move(fields)), QStringLiteral("pair_response redelivery"));
}

// The shared pointer parameter lives in the coroutine frame and keeps the dispatcher alive until
// the loop ends, as nobody awaits it. Retries only dial; the in-band route is not tried again.
QCoro::Task<void> PairMessageDispatcherImpl::retryResponseDelivery(std::shared_ptr<PairMessageDispatcherImpl> self,
                                                                   ResponseFields fields) {
    const int maxAttempts = static_cast<int>(kResponseRedeliveryWaits.size());
    try {
        bool delivered = false;
        bool stopped = false;
        // Each attempt is preceded by its own wait: attempt 1 uses entry 0 of the table, attempt 2
        // entry 1, and so on. The table's length is therefore also the number of attempts.
        for (int attempt = 1; attempt <= maxAttempts && !delivered; ++attempt) {
            const std::chrono::milliseconds wait = kResponseRedeliveryWaits[static_cast<size_t>(attempt - 1)];
            stopped = co_await self->m_waits.delay(wait) == WaitOutcome::stopped;
            if (stopped) {
                break;
            }
            delivered = co_await self->deliverResponseOnce(fields, self->responseFrame(fields));
            self->m_log->i(QStringLiteral("pair_response deferred redelivery attempt"),
                           Json{{"toDeviceId", fields.toDeviceId},
                                {"requestId", fields.requestId},
                                {"attempt", attempt},
                                {"maxAttempts", maxAttempts},
                                {"delivered", delivered}});
        }
        // A quit and exhausted attempts are logged apart, because after a quit the remaining
        // attempts were not made.
        if (stopped) {
            self->m_log->d(QStringLiteral("pair_response redelivery ended by the quit"),
                           Json{{"toDeviceId", fields.toDeviceId}, {"requestId", fields.requestId}});
        } else if (!delivered) {
            self->m_log->w(QStringLiteral("pair_response dropped after deferred redelivery attempts — requester will "
                                          "time out and can retry the pair_request"),
                           Json{{"toDeviceId", fields.toDeviceId}, {"requestId", fields.requestId}});
        }
    } catch (...) {
        self->m_log->w(QStringLiteral("pair_response redelivery failed"), Json{{"requestId", fields.requestId}},
                       LogError(std::current_exception()));
    }
    // Success, exhaustion, stop and exception all arrive here, so the id is released once and the
    // same request can be scheduled again.
    self->m_responseRedeliveries.remove(fields.requestId);
}

// ---- revocations ----

WsMessage PairMessageDispatcherImpl::revokeFrame(const QString& projectId) const {
    // Built anew for each attempt, like the response frame, so the timestamp belongs to the actual
    // send.
    return WsChangelogMessage::pairRevoked(m_deps.clock->now(), m_deps.identity->getDeviceId().value(), projectId)
        .envelope();
}

bool PairMessageDispatcherImpl::isPinnedAgain(const QString& toDeviceId, const QString& projectId) const {
    // Compares the project's current pin with this one device; a pin to some other device does not
    // count and lets the revocation go on.
    return strictPinForProject(*m_deps.pins, projectId) == toDeviceId;
}

QCoro::Task<bool> PairMessageDispatcherImpl::sendPairRevoked(QString projectId, QString reason, QString toDeviceId) {
    auto self = shared_from_this();
    // The wire knows one reason, "switched", which every caller passes.
    Q_UNUSED(reason);
    const WsMessage frame = revokeFrame(projectId);
    // A blind device does not attempt a send; the revocation goes directly to the retry loop and
    // false is returned. isBlind is optional, and without it the device counts as able to send.
    if (m_deps.isBlind && m_deps.isBlind()) {
        m_log->i(QStringLiteral("PairMessageDispatcher: this device is blind — pair_revoked goes straight to "
                                "redelivery"),
                 Json{{"toDeviceId", toDeviceId},
                      {"noLocalAddress", m_deps.hasNoLocalAddress ? m_deps.hasNoLocalAddress() : false}});
        scheduleRevokeRedelivery(toDeviceId, projectId);
        co_return false;
    }
    // Skipping doubtful peers costs nothing permanent here, because a skipped send returns false
    // and is scheduled like a failed one.
    const bool delivered = co_await dispatch(toDeviceId, frame, true);
    if (!delivered) {
        scheduleRevokeRedelivery(toDeviceId, projectId);
    }
    co_return delivered;
}

// Keyed by device and project together, so revocations of one project for two devices are retried
// independently, while a repeat for the same pair joins the loop already waiting.
void PairMessageDispatcherImpl::scheduleRevokeRedelivery(QString toDeviceId, QString projectId) {
    const QString key = revokeKey(toDeviceId, projectId);
    if (m_revokeRedeliveries.contains(key)) {
        return;
    }
    if (m_waits.isStopped()) {
        m_log->d(QStringLiteral("pair_revoked not redelivered — quitting"),
                 Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}});
        return;
    }
    // Inserted before the loop starts, for the same reason as with responses, and before both ids
    // are moved into it.
    m_revokeRedeliveries.insert(key);
    detach(retryRevokeDelivery(shared_from_this(), std::move(toDeviceId), std::move(projectId)),
           QStringLiteral("pair_revoked redelivery"));
}

// Works in two phases: a fixed series of waits with a send after each, then a polling window that
// sends only when the peer is in discovery's snapshot. Between wait and send it checks for a new
// pin, and a delivery, a new pin or a stop ends it. Holding self keeps the dispatcher alive
// throughout.
QCoro::Task<void> PairMessageDispatcherImpl::retryRevokeDelivery(std::shared_ptr<PairMessageDispatcherImpl> self,
                                                                 QString toDeviceId, QString projectId) {
    const int maxAttempts = static_cast<int>(kRevokeRedeliveryWaits.size());
    // Both lambdas capture by reference. What they refer to are this coroutine's parameters, which
    // are kept in its frame and so remain valid across the suspensions.
    auto cancelledByRepin = [&] {
        if (!self->isPinnedAgain(toDeviceId, projectId)) {
            return false;
        }
        self->m_log->i(QStringLiteral("pair_revoked redelivery cancelled — re-paired with the peer"),
                       Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}});
        return true;
    };
    auto endedByQuit = [&] {
        self->m_log->d(QStringLiteral("pair_revoked redelivery ended by the quit"),
                       Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}});
    };
    try {
        bool delivered = false;
        for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
            const std::chrono::milliseconds wait = kRevokeRedeliveryWaits[static_cast<size_t>(attempt - 1)];
            // The early exits in this function return from inside the try block and bypass the
            // removal at the end, so each has to release the key itself. A key left behind would
            // block later redeliveries for this device and project.
            if (co_await self->m_waits.delay(wait) == WaitOutcome::stopped) {
                endedByQuit();
                self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
                co_return;
            }
            // Revoking a peer pinned again since would undo the new pairing on its side.
            if (cancelledByRepin()) {
                self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
                co_return;
            }
            delivered = co_await self->dispatch(toDeviceId, self->revokeFrame(projectId), true);
            self->m_log->i(QStringLiteral("pair_revoked deferred redelivery attempt"),
                           Json{{"toDeviceId", toDeviceId},
                                {"projectId", projectId},
                                {"attempt", attempt},
                                {"maxAttempts", maxAttempts},
                                {"delivered", delivered}});
            if (delivered) {
                self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
                co_return;
            }
        }
        // Wait for the peer to be seen again, polling; counted in polls so that clock moves cannot stretch
        // or cut the window.
        const int polls = static_cast<int>(kRediscoveryWindow / kRediscoveryPoll);
        // The division gives whole polls and drops any remainder: a window of 100 s with a 30 s
        // poll would give 3 polls, or 90 s of waiting. Time spent in sends is not counted, so the
        // phase can last longer than the window. The delivered check ends the loop after a
        // successful send.
        for (int poll = 0; poll < polls && !delivered; ++poll) {
            if (co_await self->m_waits.delay(kRediscoveryPoll) == WaitOutcome::stopped) {
                endedByQuit();
                self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
                co_return;
            }
            if (cancelledByRepin()) {
                self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
                co_return;
            }
            // An absent peer uses up one poll without a send. Calling dispatch regardless would
            // run its full lookup with refreshes and pauses on each poll.
            if (!self->peerFromSnapshot(toDeviceId)) {
                continue;
            }
            // The peer may still be marked unreachable or pending, in which case this returns
            // false and polling goes on.
            delivered = co_await self->dispatch(toDeviceId, self->revokeFrame(projectId), true);
            self->m_log->i(QStringLiteral("pair_revoked rediscovery redelivery attempt"),
                           Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}, {"delivered", delivered}});
        }
        if (!delivered) {
            self->m_log->w(QStringLiteral("pair_revoked dropped after deferred redelivery attempts — peer will "
                                          "reconcile via its next pin-state probe"),
                           Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}});
        }
    } catch (...) {
        self->m_log->w(QStringLiteral("pair_revoked redelivery failed"),
                       Json{{"toDeviceId", toDeviceId}, {"projectId", projectId}}, LogError(std::current_exception()));
    }
    // Reached after the polling phase, whether it delivered or ran out, and after an exception.
    self->m_revokeRedeliveries.remove(revokeKey(toDeviceId, projectId));
}

// The object has to be owned by a shared_ptr, because the send and scheduling methods call
// shared_from_this(), which throws std::bad_weak_ptr when no shared owner exists.
std::shared_ptr<PairMessageDispatcher>
createPairMessageDispatcher(PairMessageDispatcherImpl::Dependencies dependencies) {
    return std::make_shared<PairMessageDispatcherImpl>(std::move(dependencies));
}

} // namespace tovrin
