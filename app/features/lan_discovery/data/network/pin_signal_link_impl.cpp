#include "features/lan_discovery/data/network/pin_signal_link_impl.h"

#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

namespace tovrin {

PinSignalLinkImpl::PinSignalLinkImpl(std::shared_ptr<WebSocketServerService> server,
                                     std::function<std::optional<int>()> serverPort,
                                     std::function<std::shared_ptr<DiscoveryRepository>()> repository,
                                     std::shared_ptr<DiscoveryAnnouncementManager> announcements,
                                     std::shared_ptr<MdnsSaturationState> saturation)
    : m_server(std::move(server)), m_serverPort(std::move(serverPort)), m_repository(std::move(repository)),
      m_announcements(std::move(announcements)), m_saturation(std::move(saturation)) {}

std::optional<int> PinSignalLinkImpl::serverPort() const {
    return m_serverPort ? m_serverPort() : std::nullopt;
}

int PinSignalLinkImpl::connectedClientsCount() const {
    return m_server->connectedClientsCount();
}

bool PinSignalLinkImpl::isClientConnected(const QString& clientId) const {
    return m_server->isClientConnected(clientId);
}

QCoro::Task<void> PinSignalLinkImpl::broadcast(WsMessage message) {
    return m_server->broadcast(std::move(message));
}

QCoro::Task<void> PinSignalLinkImpl::sendToClient(QString clientId, WsMessage message) {
    return m_server->sendToClient(std::move(clientId), std::move(message));
}

Stream<QString> PinSignalLinkImpl::clientConnected() const {
    return m_server->clientConnected();
}

QCoro::Task<void> PinSignalLinkImpl::republishNow() {
    if (const std::shared_ptr<DiscoveryRepository> repository = m_repository()) {
        co_await repository->republishNow();
    }
}

QCoro::Task<void> PinSignalLinkImpl::refreshPeerDiscovery() {
    if (const std::shared_ptr<DiscoveryRepository> repository = m_repository()) {
        co_await repository->refreshPeerDiscovery();
    }
}

QCoro::Task<FailureOr<QList<Peer>>> PinSignalLinkImpl::getDiscoveredPeers() {
    if (const std::shared_ptr<DiscoveryRepository> repository = m_repository()) {
        co_return co_await repository->getDiscoveredPeers();
    }
    co_return FailureOr<QList<Peer>>::right(QList<Peer>{});
}

QStringList PinSignalLinkImpl::advertisedProjectIds() const {
    const std::optional<LocalDeviceInfo> info = m_announcements->currentInfo();
    return info ? info->availableProjectIds() : QStringList{};
}

bool PinSignalLinkImpl::isBlind() const {
    return m_saturation->isStalled();
}

bool PinSignalLinkImpl::hasNoLocalAddress() const {
    return m_saturation->hasNoLocalAddress();
}

} // namespace tovrin
