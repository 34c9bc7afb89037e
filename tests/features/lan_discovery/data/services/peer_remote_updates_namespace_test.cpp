#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/peer_override_store.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "support/event_loop_helpers.h"
#include "support/identity_answering_server.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/recording_quality_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Any host on the LAN can send a count push naming any device. One that comes from an address the
// peer is not known at changes nothing; at most the peer itself is probed, never the sender.
TEST(PeerRemoteUpdatesNamespaceTest, ACountPushFromAStrangerChangesNothingAndProbesOnlyThePeer) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::IdentityAnsweringServer listener(QStringLiteral("peer")); // the real peer's server
    ASSERT_TRUE(listener.listen(QHostAddress(QString::fromLatin1(test::kNetnsLan1Address)), 0));
    const int port = listener.port();

    auto scheduler = std::make_shared<QtScheduler>();
    auto wall = std::make_shared<SystemWallClock>();
    auto quality = std::make_shared<test::RecordingQualityService>(
        createNetworkQualityService(createLanDialer(scheduler), scheduler, wall));
    // The registry's peers and overrides, seeded and read through their own interfaces.
    auto peers = std::make_shared<PeerTable>();
    auto overrides = std::make_shared<PeerOverrideStore>(AppLogger::category(LogCategory::discovery));
    PeerManagerServiceImpl registry(std::make_shared<HlcClock>(wall), quality,
                                    std::make_shared<MdnsSaturationState>(wall), scheduler, nullptr, peers, nullptr,
                                    overrides);

    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("peer");
    announcement.deviceName = QStringLiteral("Peer");
    announcement.ipAddress = QString::fromLatin1(test::kNetnsLan1Address);
    announcement.candidateIps = {announcement.ipAddress};
    announcement.txtCandidateIps = {announcement.ipAddress};
    announcement.port = port;
    announcement.schemaVer = 2;
    announcement.receivedAt = wall->now().toUtc();
    announcement.announcedAt = announcement.receivedAt;
    announcement.projectIds = {QStringLiteral("p1")};
    announcement.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 3}};
    const Peer seeded = Peer::fromAnnouncement(announcement, PeerStatus::online, 1.0);
    peers->put(seeded);

    auto forged = registry.updatePeerChangelogCounts(
        DeviceId(QStringLiteral("peer")), {{QStringLiteral("p1"), 99}, {QStringLiteral("p2"), 1}}, 1234,
        QStringLiteral("forged-dev"), std::nullopt, std::nullopt,
        QStringList{QStringLiteral("p1"), QStringLiteral("p2")}, QStringLiteral("attacker"),
        SenderEvidence::fromAddress(QStringLiteral("10.77.0.66")));
    test::await(std::move(forged));
    // Let a probe it started finish, in real time, bounded.
    const QDeadlineTimer deadline(5000);
    while (quality->finished < quality->probes.size() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(quality->finished, quality->probes.size());
    // One probe, of the address the peer is known at, never of the sender.
    EXPECT_EQ(quality->probes, QStringList{QStringLiteral("10.77.0.2:%1").arg(port)});

    const Peer after = registry.allPeers().value(0);
    EXPECT_EQ(after.changelogCounts, seeded.changelogCounts);
    EXPECT_EQ(after.lastChangeAt, seeded.lastChangeAt);
    EXPECT_EQ(after.changelogDeviceId, seeded.changelogDeviceId);
    EXPECT_EQ(after.projectIds, seeded.projectIds);
    EXPECT_EQ(after.remotePinnedDeviceId, seeded.remotePinnedDeviceId);
    EXPECT_FALSE(overrides->countOverride(QStringLiteral("peer")));

    // The same push from the peer's own address is applied.
    auto genuine = registry.updatePeerChangelogCounts(
        DeviceId(QStringLiteral("peer")), {{QStringLiteral("p1"), 4}}, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, SenderEvidence::fromAddress(QStringLiteral("10.77.0.2")));
    test::await(std::move(genuine));
    EXPECT_EQ(registry.allPeers().value(0).changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 4}}));
}

} // namespace
} // namespace tovrin
