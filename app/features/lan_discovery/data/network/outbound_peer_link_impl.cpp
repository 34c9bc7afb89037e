#include "features/lan_discovery/data/network/outbound_peer_link_impl.h"

#include "features/lan_discovery/data/network/web_socket_close.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"

namespace tovrin {

OutboundPeerLinkImpl::OutboundPeerLinkImpl(std::shared_ptr<LanDialer> dialer,
                                           std::function<std::shared_ptr<DiscoveryRepository>()> repository,
                                           std::shared_ptr<Scheduler> scheduler)
    : m_dialer(std::move(dialer)), m_repository(std::move(repository)), m_scheduler(std::move(scheduler)) {}

QString OutboundPeerLinkImpl::webSocketUrl(const QString& host, int port) const {
    return wsUrlFor(host, port);
}

QCoro::Task<std::unique_ptr<QWebSocket>> OutboundPeerLinkImpl::connectWebSocket(QString url,
                                                                                std::chrono::milliseconds timeout) {
    return m_dialer->connectWebSocket(std::move(url), timeout);
}

QCoro::Task<bool> OutboundPeerLinkImpl::closeWebSocketWithin(QPointer<QWebSocket> socket,
                                                             std::chrono::milliseconds wait) {
    return tovrin::closeWebSocketWithin(std::move(socket), *m_scheduler, wait);
}

void OutboundPeerLinkImpl::markPeerAddressVerified(QString peerId, QString address) {
    if (const std::shared_ptr<DiscoveryRepository> repository = m_repository()) {
        repository->markPeerAddressVerified(std::move(peerId), std::move(address));
    }
}

QCoro::Task<void> OutboundPeerLinkImpl::refreshPeerDiscovery() {
    if (const std::shared_ptr<DiscoveryRepository> repository = m_repository()) {
        co_await repository->refreshPeerDiscovery();
    }
}

} // namespace tovrin
