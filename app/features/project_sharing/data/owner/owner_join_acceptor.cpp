/*
 * Carries out the answer to a join request after the decision has been made elsewhere. Accepting
 * makes a fresh pairing key, stores it, then sends it with the project and owner details;
 * rejecting sends only a reason. Once a share has ended, a listener kept in the session turns late
 * join requests away. The session's generation number, read before the first wait and compared
 * afterwards, keeps an acceptance from acting on a session that has since moved on.
 */
#include "features/project_sharing/data/owner/owner_join_acceptor.h"

#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/services/sharing_frame_sender.h"

namespace tovrin {

OwnerJoinAcceptor::OwnerJoinAcceptor(std::shared_ptr<OwnerSyncSession> session,
                                     std::shared_ptr<WebSocketServerService> server,
                                     std::shared_ptr<SyncSessionKeyStore> keys, std::shared_ptr<SecureRandom> random,
                                     std::shared_ptr<WallClock> clock, std::shared_ptr<TaggedLogger> log,
                                     ReleaseAdmission releaseAdmission)
    : m_session(std::move(session)), m_server(std::move(server)), m_keys(std::move(keys)), m_random(std::move(random)),
      m_clock(std::move(clock)), m_log(std::move(log)), m_releaseAdmission(std::move(releaseAdmission)) {}

QCoro::Task<void> OwnerJoinAcceptor::autoAcceptJoiner(QString clientId, QString joinerDeviceId) {
    // Holds this object alive across the waits below, since the task runs detached from its
    // caller.
    const std::shared_ptr<OwnerJoinAcceptor> self = shared_from_this();
    if (!m_session->qrPayload) {
        co_return;
    }
    // Copied, because the session's offer may change or vanish while the key store is being
    // awaited.
    const QrPayload offer = *m_session->qrPayload;
    const quint64 generation = m_session->generation;
    m_log->i(QStringLiteral("Auto-accepting join request at repository level"),
             Json{{"joinerDeviceId", joinerDeviceId}});
    try {
        const QByteArray key = SharedPrefsSyncSessionKeyStore::generatePairingKey(*m_random);
        auto reading = m_keys->getKey(offer.projectId, joinerDeviceId);
        const std::optional<QByteArray> existing = co_await std::move(reading);
        // An older key changes nothing but the log: the new one is stored under the same project
        // and device either way.
        if (existing) {
            m_log->i(QStringLiteral("Replacing stored pairing key for joiner"),
                     Json{{"projectId", offer.projectId}, {"joinerDeviceId", joinerDeviceId}});
        }
        // Kept before it is sent: the joiner must never hold a key this device does not.
        auto storing = m_keys->putKey(offer.projectId, joinerDeviceId, key);
        co_await std::move(storing);
        // The session moved on while the key was being stored, so no acceptance goes out. The
        // admission is not released either, as it belonged to the earlier generation.
        if (m_session->generation != generation) {
            co_return;
        }
        auto sending = sendSharingMessage(
            m_server, clientId,
            WsSyncMessage::joinAccepted(m_clock->now(), offer.projectId, offer.projectName, offer.ownerDeviceName,
                                        offer.ownerDeviceId, QString::fromLatin1(key.toBase64())));
        co_await std::move(sending);
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to auto-accept join request"), Json::object(), LogError(error));
        m_session->emitEvent(
            SyncErrorEvent{QStringLiteral("Failed to accept join request"), QString::fromUtf8(error.what())});
        // Releasing under a newer generation could undo an admission that this attempt never made.
        if (m_releaseAdmission && m_session->generation == generation) {
            m_releaseAdmission(clientId);
        }
    }
}

void OwnerJoinAcceptor::sendJoinRejection(const QString& clientId, JoinRejectionReason reason) {
    m_log->w(QStringLiteral("Join rejected"), Json{{"clientId", clientId}, {"rejectionReason", reason.code()}});
    // Sent detached, so callers go on at once and do not learn whether the frame went out.
    detach(sendSharingMessage(m_server, clientId, WsSyncMessage::joinRejected(m_clock->now(), reason)),
           QStringLiteral("join rejection"));
}

void OwnerJoinAcceptor::installPostSharingRejectionListener() {
    m_session->cancelPostSharingListener();
    // The subscription is kept in the session, which this object owns a share of; a strong capture
    // could keep both alive through each other.
    const std::weak_ptr<OwnerJoinAcceptor> weak = weak_from_this();
    m_session->postSharingSubscription = m_server->incomingMessages().listen([weak](const IncomingWsMessage& frame) {
        const std::shared_ptr<OwnerJoinAcceptor> self = weak.lock();
        if (!self || frame.message.type() != QLatin1String("join_request")) {
            return;
        }
        self->m_log->i(QStringLiteral("Rejecting late join request — sharing session ended"),
                       Json{{"clientId", frame.clientId}});
        self->sendJoinRejection(frame.clientId, JoinRejectionReason::projectNotFound);
    });
    m_log->d(QStringLiteral("Post-sharing rejection listener installed"));
}

} // namespace tovrin
