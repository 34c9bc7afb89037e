/*
 * Stands in for a working discovery repository by answering the whole interface with constants and
 * finished tasks. The queries answered inline here agree with the tasks: not started, no
 * announcement id and no peers, whatever was called before. With no fields there is no order of
 * calls to keep.
 */
#pragma once

#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

// Discovery that never starts: no announcement, no peers, every operation completes at once.
class NoOpDiscoveryRepository final : public DiscoveryRepository {
public:
    // Completes with a success that holds a default-built stream; it does not switch
    // isDiscoveryStarted() to true.
    QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo info) override;
    QCoro::Task<FailureOr<Unit>> stopDiscovery() override;
    // Constant, so code that starts discovery whenever this is false will try again each time it
    // asks.
    bool isDiscoveryStarted() const override { return false; }
    QCoro::Task<void> pauseDiscoveryRefresh() override;
    QCoro::Task<void> resumeDiscoveryRefresh() override;
    QCoro::Task<void> ensureServerListening(QString reason) override;
    QCoro::Task<void> handleNetworkChanged() override;
    QCoro::Task<void> forceRediscovery() override;
    QCoro::Task<void> refreshPeerDiscovery() override;
    QCoro::Task<void> republishNow() override;
    QCoro::Task<void> notifyPeersOfMetadataUpdate() override;
    // A default-built stream, since no network is watched.
    Stream<Unit> localNetworkChangedStream() const override { return {}; }
    // No value rather than an empty string, so it cannot be mistaken for an id.
    std::optional<QString> localAnnouncementId() const override { return std::nullopt; }
    // Agrees with getDiscoveredPeers(), which wraps the same empty list in a success.
    QList<Peer> currentPeers() const override { return {}; }
    QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() override;
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString projectId) override;
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override;
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) override;
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> inviteCode) override;
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) override;
    QCoro::Task<void> applyShareCompletionBatch(QString projectId, std::optional<QString> requestedPin) override;
    QCoro::Task<void> updatePeerPinnedDeviceId(QString peerId, std::optional<QString> pinnedDeviceId,
                                               SenderEvidence sender) override;
    QCoro::Task<void> updatePeerRemotePinnedForProject(QString peerId, QString projectId,
                                                       std::optional<QString> pinnedDeviceId,
                                                       SenderEvidence sender) override;
    // Has no peer to mark, so both arguments are ignored.
    void markPeerAddressVerified(QString, QString) override {}
};

} // namespace tovrin
