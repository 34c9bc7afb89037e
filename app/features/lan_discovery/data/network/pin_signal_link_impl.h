#pragma once

#include "core/domain/services/discovery/pin_signal_link.h"

#include <functional>
#include <memory>

namespace tovrin {

class DiscoveryAnnouncementManager;
class DiscoveryRepository;
class MdnsSaturationState;
class WebSocketServerService;

// The pin signals' view of discovery: this device's server, the peer registry, the current
// announcement and the blindness of the mDNS stack.
class PinSignalLinkImpl final : public PinSignalLink {
public:
    // The repository is read when first needed: it is built after the sync services.
    PinSignalLinkImpl(std::shared_ptr<WebSocketServerService> server, std::function<std::optional<int>()> serverPort,
                      std::function<std::shared_ptr<DiscoveryRepository>()> repository,
                      std::shared_ptr<DiscoveryAnnouncementManager> announcements,
                      std::shared_ptr<MdnsSaturationState> saturation);

    std::optional<int> serverPort() const override;
    int connectedClientsCount() const override;
    bool isClientConnected(const QString& clientId) const override;
    QCoro::Task<void> broadcast(WsMessage message) override;
    QCoro::Task<void> sendToClient(QString clientId, WsMessage message) override;
    Stream<QString> clientConnected() const override;

    QCoro::Task<void> republishNow() override;
    QCoro::Task<void> refreshPeerDiscovery() override;
    QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() override;
    QStringList advertisedProjectIds() const override;
    bool isBlind() const override;
    bool hasNoLocalAddress() const override;

private:
    std::shared_ptr<WebSocketServerService> m_server;
    std::function<std::optional<int>()> m_serverPort;
    std::function<std::shared_ptr<DiscoveryRepository>()> m_repository;
    std::shared_ptr<DiscoveryAnnouncementManager> m_announcements;
    std::shared_ptr<MdnsSaturationState> m_saturation;
};

} // namespace tovrin
