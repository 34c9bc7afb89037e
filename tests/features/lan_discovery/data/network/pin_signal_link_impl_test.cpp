// The pin signals' view of discovery reads the server, the announcement and the mDNS stack's blindness as
// they are now, and reaches the repository only once it exists.

#include "features/lan_discovery/data/network/pin_signal_link_impl.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Counts how often the link forwards a refresh or a republish and hands back the peers the test
// put in. Both calls finish at once, so the counters are final as soon as the await returns.
class CountingPinLinkRepository final : public test::StubDiscoveryRepository {
public:
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<void> republishNow() override {
        ++republishes;
        co_return;
    }
    QList<Peer> currentPeers() const override { return peers; }

    int refreshes = 0;
    int republishes = 0;
    QList<Peer> peers;
};

// Holds the announcement as a plain field. The announcing calls complete without storing what they
// are given, so the test decides what is advertised by writing info itself.
class HeldAnnouncement final : public DiscoveryAnnouncementManager {
public:
    QCoro::Task<void> announcePresence(LocalDeviceInfo) override { co_return; }
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo) override { co_return Right(Unit{}); }
    QCoro::Task<void> reannounceForNetworkChange(LocalDeviceInfo) override { co_return; }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString>, bool) override { co_return; }
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString>, bool) override { co_return; }
    QCoro::Task<void> removeProjectFromAnnouncement(QString, bool) override { co_return; }
    QCoro::Task<void> applyShareCompletionBatch(QString, bool, std::optional<QString>) override { co_return; }
    std::optional<LocalDeviceInfo> currentInfo() const override { return info; }
    void clearCurrentInfo() override { info.reset(); }

    std::optional<LocalDeviceInfo> info;
};

// One link lives through the whole test while the things behind it change, so a value remembered
// at construction or at the first read would fail a later expectation.
TEST(PinSignalLinkImplTest, ReadsTheServerTheAnnouncementAndTheStackAsTheyAreNow) {
    auto server = std::make_shared<test::FakeWebSocketServer>(std::make_shared<QStringList>());
    server->addresses.insert(QStringLiteral("client-1"), QStringLiteral("10.77.0.2"));
    std::shared_ptr<CountingPinLinkRepository> repository;
    auto announcement = std::make_shared<HeldAnnouncement>();
    auto saturation = std::make_shared<MdnsSaturationState>(std::make_shared<test::FakeWallClock>());
    std::optional<int> port;
    // Port and repository come in as closures over locals captured by reference. Both locals are
    // declared above the link and so outlive it, and a later assignment to either is what the next
    // call sees.
    PinSignalLinkImpl link(
        server, [&port] { return port; }, [&repository] { return repository; }, announcement, saturation);

    EXPECT_EQ(link.serverPort(), std::nullopt);
    port = 8766;
    EXPECT_EQ(link.serverPort(), 8766);
    EXPECT_EQ(link.connectedClientsCount(), 1);
    EXPECT_TRUE(link.isClientConnected(QStringLiteral("client-1")));
    EXPECT_FALSE(link.isClientConnected(QStringLiteral("client-2")));

    // With no announcement held yet, the list is empty rather than an error.
    EXPECT_TRUE(link.advertisedProjectIds().isEmpty());
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("device-self");
    fields.availableProjectIds = {QStringLiteral("project-p"), QStringLiteral("project-q")};
    announcement->info = LocalDeviceInfo(fields);
    EXPECT_EQ(link.advertisedProjectIds(), fields.availableProjectIds);

    EXPECT_FALSE(link.isBlind());
    // A missing local address is enough by itself to make the link blind; hasNoLocalAddress() then
    // names this as the cause.
    saturation->noteLocalAddress(false);
    EXPECT_TRUE(link.isBlind());
    EXPECT_TRUE(link.hasNoLocalAddress());

    // Before the repository exists nothing is refreshed and no peer is found.
    test::await(link.refreshPeerDiscovery());
    EXPECT_TRUE(test::await(link.getDiscoveredPeers()).right().isEmpty());
    // Fills the variable the closure reads, on the same link. The counters start at zero here, so
    // one refresh below also shows that the earlier call without a repository was not kept and
    // replayed.
    repository = std::make_shared<CountingPinLinkRepository>();
    Peer peer;
    peer.id = DeviceId(QStringLiteral("device-b"));
    repository->peers = {peer};
    test::await(link.refreshPeerDiscovery());
    test::await(link.republishNow());
    EXPECT_EQ(repository->refreshes, 1);
    EXPECT_EQ(repository->republishes, 1);
    EXPECT_EQ(test::await(link.getDiscoveredPeers()).right(), QList<Peer>{peer});

    test::await(link.sendToClient(QStringLiteral("client-1"), WsMessage::ping(DateTime())));
    // One entry in total: the reads, the refreshes and the republish above sent nothing through
    // the server.
    EXPECT_EQ(server->sent.size(), 1);
}

} // namespace
} // namespace tovrin
