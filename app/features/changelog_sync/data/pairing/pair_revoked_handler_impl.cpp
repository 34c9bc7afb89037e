/*
 * Turns a pair_revoked frame into an event once its payload is complete and the sender check ties
 * the connection to the device it names. A frame that fails a step is dropped without an event or
 * a reply. No earlier revocations are remembered, so a redelivered frame raises another event, and
 * ending the pairing itself is left to the listener.
 */
#include "features/changelog_sync/data/pairing/pair_revoked_handler_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/pairing/pairing_payload_reader.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"

namespace tovrin {

PairRevokedHandlerImpl::PairRevokedHandlerImpl(std::shared_ptr<PairingSenderCheck> senders,
                                               std::shared_ptr<CategorizedLogger> log)
    : m_senders(std::move(senders)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// Both arguments are taken by value so that the coroutine frame owns them: payload points into
// message, and clientId is still logged after the wait.
QCoro::Task<void> PairRevokedHandlerImpl::handle(QString clientId, WsMessage message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Received pair_revoked with no payload"), Json{{"senderClientId", clientId}});
        co_return;
    }
    PairingPayloadReader reader(*payload);
    const std::optional<QString> fromDeviceId = reader.text("from_device_id");
    const std::optional<QString> projectId = reader.text("project_id");
    const std::optional<QString> reason = reader.text("reason");
    const std::optional<qint64> revokedAt = reader.integer("revoked_at");
    if (reader.faultyField()) {
        m_log->w(QStringLiteral("Dropping pair_revoked with a field of the wrong type"),
                 Json{{"senderClientId", clientId}, {"field", *reader.faultyField()}});
        co_return;
    }
    // All four fields are required, yet revoked_at serves the log alone: it is not compared with
    // the clock and the event does not carry it.
    if (!fromDeviceId || !projectId || !reason || !revokedAt) {
        m_log->w(QStringLiteral("Received pair_revoked with missing fields"),
                 Json{{"senderClientId", clientId},
                      {"fromDeviceId", jsonOrNull(fromDeviceId)},
                      {"projectId", jsonOrNull(projectId)},
                      {"reason", jsonOrNull(reason)},
                      {"revokedAt", jsonOrNull(revokedAt)}});
        co_return;
    }
    // Anyone can write this frame; only the named device's own connection ends a pairing. A refusal is
    // logged (and the peer probed) by the registry, once per peer a minute.
    const SenderEvidence evidence = m_senders->evidenceFor(clientId);
    // The device id is the frame's own claim, so it is what the evidence is checked against.
    // Unlike pair_response, there is no in-band shortcut here.
    if (!co_await m_senders->accepts(*fromDeviceId, evidence, QStringLiteral("pair_revoked"))) {
        co_return;
    }
    m_log->i(QStringLiteral("Received pair_revoked"),
             Json{{"senderClientId", clientId},
                  {"fromDeviceId", *fromDeviceId},
                  {"projectId", *projectId},
                  {"reason", *reason},
                  {"revokedAt", PairingPayloadReader::localTimeForLog(*revokedAt)}});
    // Whether this device and project are paired is not checked here, so a listener has to cope
    // with unknown or repeated pairs.
    m_events.add(PairRevokedEvent{*fromDeviceId, *projectId, *reason});
}

std::shared_ptr<PairRevokedHandler> createPairRevokedHandler(std::shared_ptr<PairingSenderCheck> senders) {
    return std::make_shared<PairRevokedHandlerImpl>(std::move(senders));
}

} // namespace tovrin
