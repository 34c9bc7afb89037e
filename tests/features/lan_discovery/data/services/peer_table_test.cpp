/*
 * Checks the order a peer table keeps and the quiet start of a peer registry. The table is filled,
 * overwritten and partly emptied through its public calls, then its id list is compared with the
 * expected order. The registry sits on a fake scheduler, so its timers pass their due times only
 * when the test advances the clock.
 */
#include "features/lan_discovery/data/services/peer_table.h"
#include "peer_registry_rig.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(PeerTableTest, KeepsFirstStoredOrderThroughReplacementsAndRemovals) {
    PeerTable table;
    for (const char* id : {"a", "b", "c", "d"}) {
        table.put(test::PeerSeed{QString::fromLatin1(id), QStringLiteral("old")});
    }
    // Replacing b leaves it in its place, while a, removed and stored again, goes to the end: a b
    // c d becomes b c d a.
    table.put(test::PeerSeed{QStringLiteral("b"), QStringLiteral("new")});
    EXPECT_TRUE(table.remove(QStringLiteral("a")));
    EXPECT_FALSE(table.remove(QStringLiteral("a")));
    table.put(test::PeerSeed{QStringLiteral("a"), QStringLiteral("back")});

    EXPECT_EQ(table.ids(),
              (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("a")}));
    ASSERT_NE(table.find(QStringLiteral("b")), nullptr);
    EXPECT_EQ(table.find(QStringLiteral("b"))->peerName, QStringLiteral("new"));
    EXPECT_EQ(table.find(QStringLiteral("d"))->id.value(), QStringLiteral("d"));
    EXPECT_EQ(table.find(QStringLiteral("zz")), nullptr);
    EXPECT_EQ(table.size(), 4);
}

TEST(PeerRegistryTest, ANewRegistryRunsItsTwoTimersAndEmitsNothing) {
    test::PeerRegistryRig rig;
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 2);
    rig.scheduler->advance(std::chrono::seconds(61));
    EXPECT_TRUE(rig.emissions.isEmpty());
    EXPECT_TRUE(rig.registry->allPeers().isEmpty());
    EXPECT_EQ(rig.run(rig.registry->pruneExpiredPeers()), 0);
}

} // namespace
} // namespace tovrin
