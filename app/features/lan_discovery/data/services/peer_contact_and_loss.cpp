#include "core/domain/services/runtime/clock.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

namespace tovrin {

namespace {

// The first thing wrong with an inbound contact, or none.
std::optional<QString> contactProblem(const QString& id, const QString& address, std::optional<int> port,
                                      const std::optional<QStringList>& projectIds) {
    return peer_bounds::firstProblem(
        {peer_bounds::problemWithId(id, QStringLiteral("device id")),
         peer_bounds::problemWithAddress(address, QStringLiteral("address")), peer_bounds::problemWithPort(port),
         projectIds ? peer_bounds::problemWithIds(*projectIds, QStringLiteral("project ids")) : std::nullopt});
}

} // namespace

QCoro::Task<void> PeerManagerServiceImpl::notePeerContact(DeviceId id, std::optional<QString> deviceName,
                                                          QString address, std::optional<int> port,
                                                          std::optional<QString> messageType,
                                                          std::optional<QStringList> projectIds,
                                                          bool signatureVerified) {
    auto alive = m_alive;
    const QString peerId = id.value();
    const QString plain = peer_bounds::plainAddress(address.trimmed());
    if (m_inputGuard.rejects(QStringLiteral("notePeerContact"), contactProblem(peerId, plain, port, projectIds))) {
        co_return;
    }

    if (const Peer* stored = m_peers.find(peerId)) {
        // A message naming a tracked peer proves nothing unless it came from where that peer is known to be.
        auto check = acceptSender(*stored, SenderEvidence{plain, signatureVerified}, QStringLiteral("notePeerContact"));
        const bool accepted = co_await std::move(check);
        if (!*alive || !accepted) {
            co_return;
        }
        m_reachability->noteInboundActivity(peerId);
        clearProbation(peerId);
        auto touch = touchLastSeen(id);
        co_await std::move(touch);
        co_return;
    }

    // An untracked device: only a verified signature is proof of life before its address has answered.
    if (signatureVerified) {
        m_reachability->noteInboundActivity(peerId);
        clearProbation(peerId);
    }
    const Json type = jsonOrNull(messageType);
    if (!port) {
        m_log->i(QStringLiteral("Inbound contact from an untracked peer without a port — not admitting"),
                 Json{{"peerId", peerId}, {"ipAddress", plain}, {"messageType", type}});
        co_return;
    }

    // Anyone on the LAN can name any device id: list the device only once its address answers with it.
    // One probe per address at a time, and only a few at all: contacts cost this device nothing more.
    if (m_pendingAdmissions.contains(plain) ||
        m_inputGuard.rejects(
            QStringLiteral("notePeerContact"),
            m_pendingAdmissions.size() >= kMaxPendingAdmissions
                ? std::optional<QString>(
                      QStringLiteral("more than %1 untracked contacts being probed").arg(kMaxPendingAdmissions))
                : std::nullopt)) {
        co_return;
    }
    m_pendingAdmissions.insert(plain);
    auto probe = m_reachability->probeAddress(plain, *port, peerId);
    const bool answered = co_await std::move(probe);
    if (!*alive) {
        co_return;
    }
    m_pendingAdmissions.remove(plain);
    if (!answered) {
        m_log->i(QStringLiteral("Inbound contact from an untracked peer did not answer a probe — not admitting"),
                 Json{{"peerId", peerId}, {"ipAddress", plain}, {"port", *port}, {"messageType", type}});
        co_return;
    }
    if (m_peers.contains(peerId)) {
        // An announcement brought the device in while its address was being probed.
        co_return;
    }
    m_reachability->noteInboundActivity(peerId);
    clearProbation(peerId);
    m_log->i(QStringLiteral("Admitting peer from inbound WebSocket contact"),
             Json{{"peerId", peerId}, {"ipAddress", plain}, {"port", *port}, {"messageType", type}});

    DeviceAnnouncement contact;
    contact.deviceId = peerId;
    contact.userId = QString();
    contact.deviceName = peer_bounds::boundedName(deviceName.value_or(peerId));
    contact.ipAddress = plain;
    contact.candidateIps = {plain};
    contact.txtCandidateIps = {plain};
    contact.port = *port;
    contact.projectIds = projectIds.value_or(QStringList());
    contact.schemaVer = 2;
    contact.receivedAt = nowUtc();
    contact.announcedAt = contact.receivedAt;
    contact.ttl = DeviceAnnouncement::kTtlSeconds;
    contact.source = AnnouncementSource::inboundWs;
    auto admit = updatePeer(std::move(contact));
    co_await std::move(admit);
    if (*alive) {
        // The address answered with the device's id: evidence of where it is.
        m_reachability->noteConfirmedAddress(peerId, plain);
    }
}

QCoro::Task<void> PeerManagerServiceImpl::handlePeerLostViaMdns(DeviceId id) {
    auto alive = m_alive;
    const QString peerId = id.value();
    const Peer* stored = m_peers.find(peerId);
    if (!stored || stored->status == PeerStatus::syncing) {
        co_return;
    }
    const Peer peer = *stored;
    if (m_saturationState && m_saturationState->isStalledOrSettling()) {
        m_log->i(QStringLiteral("mDNS lost ignored — stack is stalled, the loss is ours not the peer's"),
                 Json{{"peerId", peerId}, {"peerName", peer.peerName}});
        co_return;
    }

    auto probe = m_reachability->verifyReachable(peer);
    const bool answered = co_await std::move(probe);
    if (!*alive) {
        co_return;
    }
    if (answered) {
        m_log->i(QStringLiteral("Peer lost via mDNS but answered a probe — keeping (ghost lost)"),
                 Json{{"peerId", peerId}, {"peerName", peer.peerName}});
        co_return;
    }
    // The probe took time: the peer may have gone already, or started a sync that must not lose it.
    const Peer* current = m_peers.find(peerId);
    if (!current || current->status == PeerStatus::syncing) {
        co_return;
    }
    m_log->i(QStringLiteral("Peer left the network (mDNS lost, probe silent) — removing"),
             Json{{"peerId", peerId}, {"peerName", current->peerName}, {"status", toString(current->status)}});
    armProbation(peerId);
    auto removal = removePeer(id, QStringLiteral("mdns-lost-probe-silent"));
    co_await std::move(removal);
}

void PeerManagerServiceImpl::markPeerAddressVerified(DeviceId id, QString address) {
    const QString plain = peer_bounds::plainAddress(address.trimmed());
    if (m_inputGuard.rejects(QStringLiteral("markPeerAddressVerified"),
                             peer_bounds::problemWithAddress(plain, QStringLiteral("address")))) {
        return;
    }
    m_reachability->markAddressVerified(id.value(), plain, true);
}

} // namespace tovrin
