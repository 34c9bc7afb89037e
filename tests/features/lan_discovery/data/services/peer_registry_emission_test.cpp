/*
 * Checks when the registry sends its peer list to listeners, in virtual time. The fixture seeds
 * one peer, pin messages change it, and the rig records each emitted list with the scheduler's
 * elapsed time. The test advances that scheduler itself, so exact emission times can be compared.
 */
#include "features/lan_discovery/data/services/peer_registry_seeding.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Changes to the list come from pin messages of a peer at its own address.
class PeerRegistryEmissionTest : public ::testing::Test {
protected:
    PeerRegistryEmissionTest() {
        // Seeding through the table emits nothing, so recorded lists come from a test's own
        // changes. The confirmed address lets pin messages be believed without a probe.
        rig.peers->put(test::seededPeer(rig, QStringLiteral("a"), QStringLiteral("192.168.1.20")));
        rig.registry->reachability().noteConfirmedAddress(QStringLiteral("a"), QStringLiteral("192.168.1.20"));
    }

    void changePin(int n) {
        rig.run(rig.registry->updatePeerPinnedDeviceId(DeviceId(QStringLiteral("a")), QStringLiteral("pin-%1").arg(n),
                                                       SenderEvidence::fromAddress(QStringLiteral("192.168.1.20"))));
    }

    std::optional<QString> emittedPin(const test::PeerRegistryRig::Emission& emission) const {
        return emission.peers.value(0).remotePinnedDeviceId;
    }

    test::LogCapture capture;
    test::PeerRegistryRig rig;
};

TEST_F(PeerRegistryEmissionTest, TenQuickChangesAreOneListAQuietMomentAfterTheLast) {
    for (int n = 0; n < 10; ++n) {
        changePin(n);
        rig.scheduler->advance(10ms);
    }
    rig.scheduler->advance(1s);
    ASSERT_EQ(rig.emissions.size(), 1);
    // Changes fall at 0, 10, ... 90 ms and each restarts the 150 ms wait, so the list leaves at
    // 240 ms.
    EXPECT_EQ(rig.emissions[0].at, 90ms + 150ms);
    EXPECT_EQ(emittedPin(rig.emissions[0]), QStringLiteral("pin-9"));
}

// A steady stream never starves the listeners: a burst is emitted once it is 500 ms old.
TEST_F(PeerRegistryEmissionTest, AChangeEveryTenthOfASecondIsEmittedAboutEveryHalfSecond) {
    for (int n = 0; n < 20; ++n) {
        changePin(n);
        rig.scheduler->advance(100ms);
    }
    rig.scheduler->advance(1s);
    QList<std::chrono::milliseconds> times;
    for (const auto& emission : rig.emissions) {
        times.append(emission.at);
    }
    // Changes every 100 ms never leave 150 ms of quiet. The burst from 0 goes out at 500, already
    // holding that moment's pin-5; those from 600 and 1200 go out at 1100 and 1700. The last one,
    // 1800 and 1900, ends by quiet at 2050.
    EXPECT_EQ(times, (QList<std::chrono::milliseconds>{500ms, 1100ms, 1700ms, 2050ms}));
    EXPECT_EQ(emittedPin(rig.emissions[0]), QStringLiteral("pin-5"));
    EXPECT_EQ(emittedPin(rig.emissions.last()), QStringLiteral("pin-19"));
}

TEST_F(PeerRegistryEmissionTest, AfterTheStreamIsClosedChangesStillApplyAndEmitNothing) {
    changePin(1);
    // The first change is still waiting for its quiet moment here, and closing drops it too.
    rig.registry->closeStream();
    changePin(2);
    rig.scheduler->advance(1s);
    EXPECT_TRUE(rig.emissions.isEmpty());
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->remotePinnedDeviceId, QStringLiteral("pin-2"));
}

TEST_F(PeerRegistryEmissionTest, RemovingAnUnknownPeerLogsAndEmitsNothing) {
    rig.run(rig.registry->removePeer(DeviceId(QStringLiteral("nobody")), QStringLiteral("probe-verdict")));
    rig.scheduler->advance(1s);
    EXPECT_TRUE(rig.emissions.isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Peer removed")).isEmpty());
    EXPECT_EQ(rig.registry->allPeers().size(), 1);
}

} // namespace
} // namespace tovrin
