/*
 * Reduces incoming pair_response frames to one event per remembered request id. expectResponse()
 * has to record the asked device before the answer arrives, or handle() finds no target and drops
 * the frame. handle() reads the payload, skips ids already handled, ties the sender to the target
 * by the in-band client id or the sender check, then marks the id and raises the event. Both lists
 * are bounded and lose their oldest entry first.
 */
#include "features/changelog_sync/data/pairing/pair_response_handler_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/pairing/pairing_payload_reader.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"

namespace tovrin {

PairResponseHandlerImpl::PairResponseHandlerImpl(std::shared_ptr<PairingSenderCheck> senders,
                                                 std::shared_ptr<CategorizedLogger> log)
    : m_senders(std::move(senders)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// Asking again under the same id replaces the target and makes the entry the newest, so an id has
// one target at a time. The 65th distinct id drops the oldest, and an answer to that one is then
// ignored.
void PairResponseHandlerImpl::expectResponse(const QString& requestId, const QString& targetDeviceId) {
    for (qsizetype index = 0; index < m_expected.size(); ++index) {
        if (m_expected[index].first == requestId) {
            m_expected.removeAt(index);
            break;
        }
    }
    m_expected.append({requestId, targetDeviceId});
    while (m_expected.size() > kRememberedRequests) {
        m_expected.removeFirst();
    }
}

// Returns a copy, which handle() can keep across its wait while expectResponse() changes the list.
// Entries stay after an answer; repeats are stopped by m_handled instead.
std::optional<QString> PairResponseHandlerImpl::targetOf(const QString& requestId) const {
    for (const auto& [request, target] : m_expected) {
        if (request == requestId) {
            return target;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> PairResponseHandlerImpl::handle(QString clientId, WsMessage message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Received pair_response with no payload"), Json{{"senderClientId", clientId}});
        co_return;
    }
    PairingPayloadReader reader(*payload);
    const std::optional<QString> requestId = reader.text("request_id");
    const std::optional<bool> accepted = reader.boolean("accepted");
    const std::optional<QString> reason = reader.text("reason");
    const std::optional<QString> pairKey = reader.text("pair_key");
    if (reader.faultyField()) {
        m_log->w(QStringLiteral("Dropping pair_response with a field of the wrong type"),
                 Json{{"senderClientId", clientId}, {"field", *reader.faultyField()}});
        co_return;
    }
    // reason and pair_key may be absent and then reach the listener empty.
    if (!requestId || !accepted) {
        m_log->w(QStringLiteral("Received pair_response with missing fields"),
                 Json{{"senderClientId", clientId},
                      {"requestId", jsonOrNull(requestId)},
                      {"accepted", jsonOrNull(accepted)}});
        co_return;
    }
    // Stops redelivered copies early, before they cost another sender check.
    if (m_handled.contains(*requestId)) {
        m_log->d(QStringLiteral("Duplicate pair_response ignored (already handled)"),
                 Json{{"senderClientId", clientId}, {"requestId", *requestId}});
        co_return;
    }

    // Only the asked device answers: anyone else could hand this device a key of their choosing.
    const std::optional<QString> target = targetOf(*requestId);
    if (!target) {
        m_log->w(QStringLiteral("Ignoring pair_response to a request this device is not waiting on"),
                 Json{{"senderClientId", clientId}, {"requestId", *requestId}});
        co_return;
    }
    bool fromTarget = false;
    const QString inBand = QString::fromLatin1(kInBandPrefix);
    if (clientId.startsWith(inBand)) {
        // An in-band client id is the prefix followed by the device id, and the whole remainder
        // must equal the target. A mismatch is refused without falling back to the sender check.
        fromTarget = clientId.mid(inBand.size()) == *target;
    } else {
        // The evidence is gathered before the wait, as the client may disconnect while accepts()
        // is running.
        const SenderEvidence evidence = m_senders->evidenceFor(clientId);
        fromTarget = co_await m_senders->accepts(*target, evidence, QStringLiteral("pair_response"));
    }
    // A refused answer is not marked as handled, so the asked device can still answer the same
    // request afterwards.
    if (!fromTarget) {
        m_log->w(QStringLiteral("Ignoring pair_response that does not come from the asked device"),
                 Json{{"senderClientId", clientId}, {"requestId", *requestId}, {"targetDeviceId", *target}});
        co_return;
    }
    // Another copy may have been handled while the sender was checked.
    if (m_handled.contains(*requestId)) {
        m_log->d(QStringLiteral("Duplicate pair_response ignored (already handled)"),
                 Json{{"senderClientId", clientId}, {"requestId", *requestId}});
        co_return;
    }

    // Nothing suspends between the repeated check and this line. If two copies both waited in
    // accepts(), the first to resume records the id and the second stops at that check.
    m_handled.append(*requestId);
    while (m_handled.size() > kRememberedAnswers) {
        m_handled.removeFirst();
    }
    // The key is a secret: never logged.
    m_log->i(QStringLiteral("Received pair_response"), Json{{"senderClientId", clientId},
                                                            {"requestId", *requestId},
                                                            {"accepted", *accepted},
                                                            {"reason", jsonOrNull(reason)}});
    // Refusals are published as well as acceptances; the listener tells them apart by the accepted
    // flag.
    m_events.add(PairResponseEvent{*requestId, *accepted, reason, pairKey});
}

std::shared_ptr<PairResponseHandler> createPairResponseHandler(std::shared_ptr<PairingSenderCheck> senders) {
    return std::make_shared<PairResponseHandlerImpl>(std::move(senders));
}

} // namespace tovrin
