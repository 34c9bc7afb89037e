#pragma once

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/util/scheduler.h"

#include <functional>
#include <memory>

namespace tovrin {

class DiscoveryRepository;
class LanDialer;

// The outgoing sync session's view of discovery: the shared dialer, the bounded close and the
// repository's address evidence and refresh.
class OutboundPeerLinkImpl final : public OutboundPeerLink {
public:
    // The repository is read when first needed: it is built after the sync services.
    OutboundPeerLinkImpl(std::shared_ptr<LanDialer> dialer,
                         std::function<std::shared_ptr<DiscoveryRepository>()> repository,
                         std::shared_ptr<Scheduler> scheduler);

    QString webSocketUrl(const QString& host, int port) const override;
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString url, std::chrono::milliseconds timeout) override;
    QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds wait) override;
    void markPeerAddressVerified(QString peerId, QString address) override;
    QCoro::Task<void> refreshPeerDiscovery() override;

private:
    std::shared_ptr<LanDialer> m_dialer;
    std::function<std::shared_ptr<DiscoveryRepository>()> m_repository;
    std::shared_ptr<Scheduler> m_scheduler;
};

} // namespace tovrin
