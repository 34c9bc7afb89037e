#include "features/lan_discovery/data/services/peer_prune_handler.h"
#include "features/lan_discovery/data/services/peer_registry_seeding.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kSkipLine = QStringLiteral("Peer prune skipped — mDNS stalled, lastSeen cannot advance");

struct AgeingCase {
    const char* label;
    PeerStatus status;
    std::chrono::milliseconds silentFor;
    // None: removed.
    std::optional<PeerStatus> expected;
};

class PeerPruneTest : public ::testing::Test {
protected:
    test::LogCapture capture;
    test::PeerRegistryRig rig;
};

// One pass over a table of peers: whole seconds of silence decide, rounded toward zero; syncing peers
// are never aged, paired ones never marked offline, offline ones stay listed until 600 s.
TEST_F(PeerPruneTest, OnePassAgesEachPeerByItsWholeSecondsOfSilence) {
    const QList<AgeingCase> cases = {
        {"online-180s", PeerStatus::online, 180s, PeerStatus::online},
        {"online-180.999s", PeerStatus::online, 180999ms, PeerStatus::online},
        {"online-181s", PeerStatus::online, 181s, PeerStatus::offline},
        {"error-181s", PeerStatus::error, 181s, PeerStatus::offline},
        {"online-600s", PeerStatus::online, 600s, PeerStatus::offline},
        {"online-601s", PeerStatus::online, 601s, std::nullopt},
        {"paired-599s", PeerStatus::paired, 599s, PeerStatus::paired},
        {"paired-601s", PeerStatus::paired, 601s, std::nullopt},
        {"syncing-1h", PeerStatus::syncing, 3600s, PeerStatus::syncing},
        {"offline-300s", PeerStatus::offline, 300s, PeerStatus::offline},
        {"offline-601s", PeerStatus::offline, 601s, std::nullopt},
    };
    for (const AgeingCase& c : cases) {
        rig.peers->put(
            test::seededPeer(rig, QString::fromLatin1(c.label), QStringLiteral("192.168.1.20"), c.silentFor, c.status));
    }

    EXPECT_EQ(rig.run(rig.registry->pruneExpiredPeers()), 3);

    for (const AgeingCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto peer = rig.peer(QString::fromLatin1(c.label));
        ASSERT_EQ(peer.has_value(), c.expected.has_value());
        if (peer) {
            EXPECT_EQ(peer->status, *c.expected);
        }
    }
    // Marking offline changes the status and nothing else.
    Peer expected = test::seededPeer(rig, QStringLiteral("online-181s"), QStringLiteral("192.168.1.20"), 181s);
    expected.status = PeerStatus::offline;
    EXPECT_EQ(rig.peer(QStringLiteral("online-181s")), expected);

    const auto offline =
        test::loggedData(capture, QStringLiteral("Peer marked OFFLINE (no mDNS signal beyond threshold)"));
    ASSERT_EQ(offline.size(), 3);
    EXPECT_EQ(offline[0], (Json{{"peerId", "online-181s"},
                                {"peerName", "Device online-181s"},
                                {"status", "offline"},
                                {"lastSeenAgoSec", 181},
                                {"thresholdSec", 180}}));
    const auto removed =
        test::loggedData(capture, QStringLiteral("Peer REMOVED from registry (stale beyond threshold)"));
    ASSERT_EQ(removed.size(), 3);
    EXPECT_EQ(removed[0], (Json{{"peerId", "online-601s"},
                                {"peerName", "Device online-601s"},
                                {"lastSeenAgoSec", 601},
                                {"thresholdSec", 600}}));

    // One coalesced list, 150 ms later, without the removed peers.
    EXPECT_TRUE(rig.emissions.isEmpty());
    rig.scheduler->advance(150ms);
    ASSERT_EQ(rig.emissions.size(), 1);
    EXPECT_EQ(rig.emissions[0].peers.size(), cases.size() - 3);
}

TEST_F(PeerPruneTest, APassThatChangesNothingEmitsNothing) {
    rig.peers->put(test::seededPeer(rig, QStringLiteral("a"), QStringLiteral("192.168.1.20"), 179s));
    EXPECT_EQ(rig.run(rig.registry->pruneExpiredPeers()), 0);
    rig.scheduler->advance(1s);
    EXPECT_TRUE(rig.emissions.isEmpty());
}

// While the stack is blind nobody's lastSeen can advance: nothing is aged, and the reason is logged
// at most once a minute. Once the stack has settled, ageing resumes.
TEST_F(PeerPruneTest, WhileMdnsIsStalledNothingIsPrunedAndTheSkipIsLoggedOnceAMinute) {
    rig.saturation->markSaturated(10min);
    rig.peers->put(test::seededPeer(rig, QStringLiteral("a"), QStringLiteral("192.168.1.20"), 700s));

    EXPECT_EQ(rig.run(rig.registry->pruneExpiredPeers()), 0);
    EXPECT_EQ(test::loggedData(capture, kSkipLine), (QList<Json>{Json{{"peerCount", 1}, {"settleSeconds", 60}}}));

    rig.scheduler->advance(30s); // the registry's own pass: within the minute, not logged again
    EXPECT_EQ(capture.withMessage(kSkipLine).size(), 1);
    rig.scheduler->advance(30s);
    EXPECT_EQ(capture.withMessage(kSkipLine).size(), 2);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));

    rig.saturation->clear(); // settling for a minute: still nothing aged
    rig.scheduler->advance(30s);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    rig.scheduler->advance(30s);
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(capture.withMessage(kSkipLine).size(), 2);
}

// The handler on its own, over a table it shares: it takes its time from the function it was given.
TEST(PeerPruneHandlerTest, TheHandlerAgesTheSharedTableByTheTimeItIsGiven) {
    test::LogCapture capture;
    auto wall = std::make_shared<test::FakeWallClock>();
    PeerTable peers;
    int notified = 0;
    DateTime current = wall->now().toUtc();
    PeerPruneHandler handler(
        peers, [&] { ++notified; }, [&] { return current; }, std::make_shared<MdnsSaturationState>(wall),
        AppLogger::category(LogCategory::discovery));
    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("a");
    announcement.ipAddress = QStringLiteral("192.168.1.20");
    announcement.receivedAt = current;
    peers.put(Peer::fromAnnouncement(announcement, PeerStatus::online, 1.0));

    current = current.add(181s);
    EXPECT_EQ(handler.pruneExpiredPeers(), 0);
    EXPECT_EQ(peers.find(QStringLiteral("a"))->status, PeerStatus::offline);
    EXPECT_EQ(notified, 1);

    current = current.add(420s);
    EXPECT_EQ(handler.pruneExpiredPeers(), 1);
    EXPECT_TRUE(peers.isEmpty());
    EXPECT_EQ(notified, 2);
}

} // namespace
} // namespace tovrin
