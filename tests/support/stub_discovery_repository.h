/*
 * Answers the discovery interface as a device that sees nobody: operations that can fail report
 * success, and queries give empty lists, empty optionals or false. There is no state, so starting,
 * stopping or updating does not alter a later answer. The one link between methods is
 * getDiscoveredPeers, which asks currentPeers.
 */
#pragma once

#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin::test {

// Discovery that is never started: no announcement, no peers, every operation completes at once. Test
// doubles override what their test watches.
class StubDiscoveryRepository : public DiscoveryRepository {
public:
    // Succeeds with a default-made stream, yet isDiscoveryStarted stays false afterwards; a test
    // that needs the two to agree overrides both.
    QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo) override {
        co_return Right(Stream<QList<Peer>>());
    }
    QCoro::Task<FailureOr<Unit>> stopDiscovery() override { co_return Right(Unit{}); }
    bool isDiscoveryStarted() const override { return false; }
    QCoro::Task<void> pauseDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> resumeDiscoveryRefresh() override { co_return; }
    QCoro::Task<void> ensureServerListening(QString) override { co_return; }
    QCoro::Task<void> handleNetworkChanged() override { co_return; }
    QCoro::Task<void> forceRediscovery() override { co_return; }
    QCoro::Task<void> refreshPeerDiscovery() override { co_return; }
    QCoro::Task<void> republishNow() override { co_return; }
    QCoro::Task<void> notifyPeersOfMetadataUpdate() override { co_return; }
    Stream<Unit> localNetworkChangedStream() const override { return {}; }
    std::optional<QString> localAnnouncementId() const override { return std::nullopt; }
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return std::nullopt; }
    QList<Peer> currentPeers() const override { return {}; }
    // Goes through the virtual currentPeers, so a double that overrides that one list changes this
    // answer too.
    QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() override { co_return Right(currentPeers()); }
    // Does not look at currentPeers: a double with peers of its own must override this as well if
    // its test asks by project.
    QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString) override { co_return Right(QList<Peer>()); }
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo) override { co_return Right(Unit{}); }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString>) override { co_return; }
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString>) override { co_return; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString) override { co_return; }
    QCoro::Task<void> applyShareCompletionBatch(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> updatePeerPinnedDeviceId(QString, std::optional<QString>, SenderEvidence) override { co_return; }
    QCoro::Task<void> updatePeerRemotePinnedForProject(QString, QString, std::optional<QString>,
                                                       SenderEvidence) override {
        co_return;
    }
    void markPeerAddressVerified(QString, QString) override {}
    // Turns every sender away, whatever evidence it brings; a test in which messages have to be
    // accepted overrides this.
    QCoro::Task<bool> acceptsSender(QString, SenderEvidence, QString) override { co_return false; }
};

} // namespace tovrin::test
