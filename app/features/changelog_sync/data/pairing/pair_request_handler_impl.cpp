/*
 * Turns an incoming pair_request frame into either an event for the user interface or an automatic
 * decline. handle() checks the payload, starts an acknowledgement, then passes the request through
 * two gates: a listener must be attached, and no other fresh request may be pending. A request
 * that passes takes the single pending slot, which it keeps until markRequestSettled() names it or
 * a different request finds it older than kPendingLifetime. Acknowledgements and declines run
 * detached, so handle() does not wait for their delivery.
 */
#include "features/changelog_sync/data/pairing/pair_request_handler_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/pairing/pairing_payload_reader.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

namespace tovrin {

namespace {

// A port a peer names is dialled only when it is one.
std::optional<int> pairRequestDialPort(const std::optional<qint64>& port) {
    // The range is checked on the 64-bit value, before the cast, so the narrowing to int cannot
    // change it. 1 and 65535 pass; 0, -1, 65536 and an absent port give none.
    if (!port || *port <= 0 || *port > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(*port);
}

// The arguments are taken by value because this coroutine is detached and may outlive the caller's
// locals; its frame keeps its own copies. A failed acknowledgement ends here and leaves the
// handling of the request untouched.
QCoro::Task<void> pairRequestAckQuietly(PairRequestHandlerImpl::SendToClient sendToClient, QString clientId,
                                        WsMessage ack, QString requestId, std::shared_ptr<CategorizedLogger> log) {
    try {
        co_await sendToClient(std::move(clientId), std::move(ack));
    } catch (...) {
        log->d(QStringLiteral("pair_request_ack send failed (non-fatal)"),
               Json{{"requestId", requestId}, {"error", describeException(std::current_exception())}});
    }
}

QCoro::Task<void> pairRequestDeclineQuietly(PairRequestHandlerImpl::SendResponse sendResponse,
                                            PairRequestHandlerImpl::Response response,
                                            std::shared_ptr<CategorizedLogger> log, std::shared_ptr<int> inFlight) {
    // A QCoro task starts running when it is called, so the count is already raised when decline()
    // returns and the next decline sees it.
    ++*inFlight;
    struct Release {
        std::shared_ptr<int> count;
        // Lowers the count however the coroutine ends, by return or by exception. The counter is
        // shared, so it stays valid even if the handler is destroyed while an answer is still on
        // its way.
        ~Release() { --*count; }
    } release{inFlight};
    try {
        // Passes a copy, since the catch block still needs the request id and reason for its log
        // line.
        co_await sendResponse(response);
    } catch (...) {
        // The dispatcher never fails; a callback that does is only logged.
        log->w(QStringLiteral("Automatic pair_response failed"),
               Json{{"requestId", response.requestId}, {"reason", response.reason}},
               LogError(std::current_exception()));
    }
}

} // namespace

PairRequestHandlerImpl::PairRequestHandlerImpl(std::shared_ptr<Clock> clock, SendResponse sendResponse,
                                               SendToClient sendToClient, std::shared_ptr<CategorizedLogger> log)
    : m_clock(std::move(clock)), m_sendResponse(std::move(sendResponse)), m_sendToClient(std::move(sendToClient)),
      m_log(log ? std::move(log) : AppLogger::sync()) {}

QCoro::Task<void> PairRequestHandlerImpl::handle(QString clientId, WsMessage message) {
    const Json* payload = message.payload();
    // Nothing below is awaited, so handle() runs to its end without suspending, and the listener
    // gate uses the value read here.
    const bool hasListener = m_events.hasListener();
    m_log->i(QStringLiteral("[ENTRY] pair_request handler invoked"),
             Json{{"senderClientId", clientId}, {"hasPayload", payload != nullptr}, {"hasListener", hasListener}});
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Received pair_request with no payload"), Json{{"senderClientId", clientId}});
        co_return;
    }
    PairingPayloadReader reader(*payload);
    const std::optional<QString> fromDeviceId = reader.text("from_device_id");
    const std::optional<QString> projectId = reader.text("project_id");
    const std::optional<QString> requestId = reader.text("request_id");
    const std::optional<qint64> requestedAt = reader.integer("requested_at");
    const std::optional<QString> fromIp = reader.text("from_ip");
    const std::optional<qint64> fromPort = reader.integer("from_port");
    // One check after the six reads covers them together. A wrong type in from_ip or from_port
    // therefore drops the request too, although either may be absent.
    if (reader.faultyField()) {
        m_log->w(QStringLiteral("Dropping pair_request with a field of the wrong type"),
                 Json{{"senderClientId", clientId}, {"field", *reader.faultyField()}});
        co_return;
    }
    if (!fromDeviceId || !projectId || !requestId || !requestedAt) {
        m_log->w(QStringLiteral("Received pair_request with missing fields"),
                 Json{{"senderClientId", clientId},
                      {"fromDeviceId", jsonOrNull(fromDeviceId)},
                      {"projectId", jsonOrNull(projectId)},
                      {"requestId", jsonOrNull(requestId)},
                      {"requestedAt", jsonOrNull(requestedAt)}});
        co_return;
    }

    // Comes before both gates, so a request that is about to be declined is acknowledged as well.
    acknowledge(clientId, *requestId);

    if (!hasListener) {
        m_log->i(QStringLiteral("Auto-rejecting pair_request — no UI listener attached"),
                 Json{{"requestId", *requestId}, {"fromDeviceId", *fromDeviceId}});
        // Both declines return before the marker and the client list are touched, so a declined
        // request neither takes the pending slot nor pushes out a remembered client.
        decline(QStringLiteral("no_ui_listener"), *fromDeviceId, *requestId, fromIp, fromPort);
        co_return;
    }

    const DateTime now = m_clock->now();
    // A repeat of the pending request itself passes this gate: it restarts the lifetime, updates
    // the client and raises the event again.
    if (m_pendingRequestId && *m_pendingRequestId != *requestId) {
        // The limit is inclusive: a request pending for exactly 60 seconds still blocks others,
        // one pending for 61 does not. A marker without a time would count as fresh.
        const bool fresh = !m_pendingSince || now.difference(*m_pendingSince) <=
                                                  std::chrono::duration_cast<DateTime::Duration>(kPendingLifetime);
        if (fresh) {
            m_log->i(QStringLiteral("Auto-rejecting pair_request — another request is in progress"),
                     Json{{"incomingRequestId", *requestId},
                          {"pendingRequestId", *m_pendingRequestId},
                          {"fromDeviceId", *fromDeviceId}});
            decline(QStringLiteral("queued_request_in_progress"), *fromDeviceId, *requestId, fromIp, fromPort);
            co_return;
        }
        // No timer clears the marker. It expires only when a different request arrives, and the
        // assignments below then overwrite it.
        m_log->d(QStringLiteral("Clearing stale pending pair_request marker"),
                 Json{{"staleRequestId", *m_pendingRequestId}, {"incomingRequestId", *requestId}});
    }

    // Marker, time and client are stored before the event is added, so a listener that reacts at
    // once can already settle the request or look up its client.
    m_pendingRequestId = *requestId;
    m_pendingSince = now;
    rememberClient(*requestId, clientId);

    m_log->i(QStringLiteral("Received pair_request"),
             Json{{"senderClientId", clientId},
                  {"fromDeviceId", *fromDeviceId},
                  {"projectId", *projectId},
                  {"requestId", *requestId},
                  {"requestedAt", PairingPayloadReader::localTimeForLog(*requestedAt)},
                  {"hasListeners", hasListener}});
    m_events.add(PairRequestEvent{*requestId, *fromDeviceId, *projectId, fromIp, fromPort});
}

void PairRequestHandlerImpl::acknowledge(const QString& clientId, const QString& requestId) {
    const WsMessage ack = WsChangelogMessage::pairRequestAck(m_clock->now(), requestId).envelope();
    detach(pairRequestAckQuietly(m_sendToClient, clientId, ack, requestId, m_log), QStringLiteral("pair_request_ack"));
}

void PairRequestHandlerImpl::decline(const QString& reason, const QString& toDeviceId, const QString& requestId,
                                     const std::optional<QString>& fromIp, const std::optional<qint64>& fromPort) {
    // With three answers running a fourth may start; with four the next is skipped, not queued,
    // and its requester is left with just the acknowledgement.
    if (*m_answersInFlight >= kMaxAutomaticAnswersInFlight) {
        m_log->w(QStringLiteral("Automatic pair_response skipped — too many still being delivered"),
                 Json{{"requestId", requestId}, {"reason", reason}, {"inFlight", *m_answersInFlight}});
        return;
    }
    // The coroutine gets copies of the callback, the logger and the counter and does not touch
    // this object, so it can finish after the handler is gone.
    detach(pairRequestDeclineQuietly(
               m_sendResponse, Response{toDeviceId, requestId, false, reason, fromIp, pairRequestDialPort(fromPort)},
               m_log, m_answersInFlight),
           QStringLiteral("automatic pair_response"));
}

// Removing the old entry first keeps each id unique and moves a repeated request to the newest
// end. With r1 to r8 stored, r3 again gives r1, r2, r4 to r8, r3; a new r9 then drops r1.
void PairRequestHandlerImpl::rememberClient(const QString& requestId, const QString& clientId) {
    for (qsizetype index = 0; index < m_clients.size(); ++index) {
        if (m_clients[index].first == requestId) {
            m_clients.removeAt(index);
            break;
        }
    }
    m_clients.append({requestId, clientId});
    while (m_clients.size() > kRememberedClients) {
        m_clients.removeFirst();
    }
}

void PairRequestHandlerImpl::markRequestSettled(const QString& requestId) {
    // The id must match: a late settlement of a request that was already replaced must not free
    // the slot its successor holds. The client entry stays, so the answer can still find its
    // socket.
    if (m_pendingRequestId && *m_pendingRequestId == requestId) {
        m_pendingRequestId.reset();
        m_pendingSince.reset();
    }
}

// Gives none for an id that never passed the gates or was pushed out by newer ones. Entries are
// not removed when a client disconnects, so callers must check that the client is still connected.
std::optional<QString> PairRequestHandlerImpl::clientIdForRequest(const QString& requestId) const {
    for (const auto& [request, client] : m_clients) {
        if (request == requestId) {
            return client;
        }
    }
    return std::nullopt;
}

std::shared_ptr<PairRequestHandler> createPairRequestHandler(std::shared_ptr<Clock> clock,
                                                             PairRequestHandlerImpl::SendResponse sendResponse,
                                                             PairRequestHandlerImpl::SendToClient sendToClient) {
    // No logger is passed, so the constructor falls back to the sync category.
    return std::make_shared<PairRequestHandlerImpl>(std::move(clock), std::move(sendResponse), std::move(sendToClient));
}

} // namespace tovrin
