#include "features/changelog_sync/data/pairing/pairing_sender_check.h"

#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

PairingSenderCheck::PairingSenderCheck(std::shared_ptr<DiscoveryRepository> discovery, RemoteAddressOf remoteAddressOf)
    : m_discovery(std::move(discovery)), m_remoteAddressOf(std::move(remoteAddressOf)) {}

SenderEvidence PairingSenderCheck::evidenceFor(const QString& clientId) const {
    std::optional<QString> address = m_remoteAddressOf ? m_remoteAddressOf(clientId) : std::nullopt;
    if (!address || address->isEmpty()) {
        // No address is no evidence: the rule refuses it.
        return SenderEvidence{};
    }
    return SenderEvidence::fromAddress(*address);
}

QCoro::Task<bool> PairingSenderCheck::accepts(QString peerId, SenderEvidence evidence, QString operation) {
    if (peerId.isEmpty()) {
        co_return false;
    }
    // Also without an address: the registry logs the refusal and probes the peer, once a minute.
    co_return co_await m_discovery->acceptsSender(std::move(peerId), std::move(evidence), std::move(operation));
}

} // namespace tovrin
