#pragma once

#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

// Discovery that never starts: no announcement, no peers, every operation completes at once.
class NoOpDiscoveryRepository final : public DiscoveryRepository {
public:
    bool isDiscoveryStarted() const override { return false; }
    QCoro::Task<void> pauseDiscoveryRefresh() override;
    QCoro::Task<void> resumeDiscoveryRefresh() override;
    QCoro::Task<void> ensureServerListening(QString reason) override;
    QCoro::Task<void> handleNetworkChanged() override;
    QCoro::Task<void> forceRediscovery() override;
    std::optional<QString> localAnnouncementId() const override { return std::nullopt; }
    QList<Peer> peers() const override { return {}; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) override;
    QCoro::Task<void> republishNow() override;
};

} // namespace tovrin
