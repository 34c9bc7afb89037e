#include "peer_registry_rig.h"
#include "peer_registry_seeding.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

// What other devices can make the registry hold: how many peers it lists, and how many probes it has
// in flight however many reasons there are to probe.

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr int kBound = PeerManagerServiceImpl::kMaxUnpairedPeers;

class PeerRegistryBoundsTest : public ::testing::Test {
protected:
    // An announcement of a device never seen before, received `secondsAgo` ago.
    DeviceAnnouncement stranger(int n, int secondsAgo = 0) const {
        DeviceAnnouncement a = rig.announcement(QStringLiteral("f%1").arg(n, 4, 10, QLatin1Char('0')),
                                                QStringLiteral("10.1.%1.%2").arg(n / 200).arg(n % 200 + 2));
        a.receivedAt = rig.wall->now().toUtc().subtract(std::chrono::seconds(secondsAgo));
        return a;
    }
    void announce(DeviceAnnouncement a) { rig.run(rig.registry->updatePeer(std::move(a))); }
    QStringList listedIds() const {
        QStringList ids;
        for (const Peer& peer : rig.registry->allPeers()) {
            ids.append(peer.id.value());
        }
        return ids;
    }

    test::LogCapture capture{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    test::PeerRegistryRig rig;
};

// Anyone can announce any number of devices: at most 512 that are neither paired, syncing nor pinned by
// this device are listed, the least recently seen make room; paired, syncing and pinned peers are never
// dropped and take no room.
TEST_F(PeerRegistryBoundsTest, AtMost512UnpairedPeersAreListedAndTheLeastRecentlySeenMakeRoom) {
    rig.pins->global = QStringLiteral("pinned-global");
    rig.pins->byProject = {{QStringLiteral("p1"), QStringLiteral("pinned-project")}};
    rig.peers->put(test::seededPeer(rig, QStringLiteral("paired"), QStringLiteral("10.0.0.2"), 1h, PeerStatus::paired));
    rig.peers->put(
        test::seededPeer(rig, QStringLiteral("syncing"), QStringLiteral("10.0.0.3"), 1h, PeerStatus::syncing));
    for (const QString& id : {QStringLiteral("pinned-global"), QStringLiteral("pinned-project")}) {
        DeviceAnnouncement a = rig.announcement(id, QStringLiteral("10.0.0.4"));
        a.receivedAt = rig.wall->now().toUtc().subtract(1h);
        announce(a);
    }
    // 600 strangers, each seen a second after the one before.
    for (int n = 0; n < 600; ++n) {
        announce(stranger(n, 600 - n));
    }

    const QStringList ids = listedIds();
    EXPECT_EQ(ids.size(), kBound + 4);
    for (const QString& kept : {QStringLiteral("paired"), QStringLiteral("syncing"), QStringLiteral("pinned-global"),
                                QStringLiteral("pinned-project")}) {
        EXPECT_TRUE(ids.contains(kept)) << kept.toStdString();
    }
    // The 88 seen longest ago went.
    EXPECT_FALSE(ids.contains(QStringLiteral("f0087")));
    EXPECT_TRUE(ids.contains(QStringLiteral("f0088")));
    EXPECT_TRUE(ids.contains(QStringLiteral("f0599")));
    const auto dropped = test::loggedData(capture, QStringLiteral("Peer removed"));
    ASSERT_EQ(dropped.size(), 88);
    EXPECT_EQ(dropped.first().at("reason").get<QString>(), QStringLiteral("list-full"));
    EXPECT_EQ(capture
                  .withMessage(QStringLiteral("Peer list full — least recently seen unpaired peers dropped to make "
                                              "room"))
                  .size(),
              1);
}

// A peer whose address answered a probe with its id outlasts peers that never did, however recently they
// were announced: a flood of made-up devices does not push out the real ones.
TEST_F(PeerRegistryBoundsTest, PeersThatNeverAnsweredAsThemselvesMakeRoomFirst) {
    DeviceAnnouncement real = rig.announcement(QStringLiteral("real"), QStringLiteral("10.0.0.9"));
    real.receivedAt = rig.wall->now().toUtc().subtract(1h);
    announce(real);
    rig.registry->reachability().noteConfirmedAddress(QStringLiteral("real"), QStringLiteral("10.0.0.9"));
    for (int n = 0; n < kBound + 50; ++n) {
        announce(stranger(n, kBound + 50 - n));
    }
    const QStringList ids = listedIds();
    EXPECT_EQ(ids.size(), kBound);
    EXPECT_TRUE(ids.contains(QStringLiteral("real")));
    EXPECT_FALSE(ids.contains(QStringLiteral("f0050")));
    EXPECT_TRUE(ids.contains(QStringLiteral("f0051")));
}

// Every probe that dials shares five slots: one-shots after announcements, a cycle, checks of an mDNS loss
// and of inbound contacts. A peer that leaves the list while its probe waits is never dialled.
TEST_F(PeerRegistryBoundsTest, ProbesOfEveryKindShareFiveSlotsAndAGonePeerIsNotDialled) {
    rig.quality->setDelay(1s);
    for (int n = 0; n < 20; ++n) {
        announce(stranger(n)); // each starts a one-shot probe
    }
    EXPECT_EQ(rig.registry->reachability().probesInFlight(), 5);
    EXPECT_EQ(rig.registry->reachability().probesWaiting(), 15);
    // A cycle, a check of an mDNS loss and inbound contacts queue behind them.
    std::vector<QCoro::Task<void>> more;
    more.push_back(rig.registry->refreshNetworkQuality());
    more.push_back(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("f0019"))));
    for (int n = 0; n < 4; ++n) {
        more.push_back(rig.registry->notePeerContact(DeviceId(QStringLiteral("c%1").arg(n)), std::nullopt,
                                                     QStringLiteral("10.2.0.%1").arg(n + 2), 8765, std::nullopt,
                                                     std::nullopt, false));
    }
    // Ten peers leave before their turn.
    for (int n = 5; n < 15; ++n) {
        rig.run(rig.registry->removePeer(DeviceId(stranger(n).deviceId), QStringLiteral("test")));
    }
    rig.scheduler->advance(60s);

    EXPECT_EQ(rig.quality->maxInFlight, 5);
    EXPECT_EQ(rig.registry->reachability().probesInFlight(), 0);
    EXPECT_EQ(rig.registry->reachability().probesWaiting(), 0);
    for (int n = 5; n < 15; ++n) {
        const QString address = stranger(n).ipAddress + QStringLiteral(":8765");
        // Dialled only if its one-shot had its slot before it left (the first five did).
        EXPECT_EQ(rig.quality->probes.count(address), 0) << address.toStdString();
    }
    EXPECT_EQ(rig.quality->probes.count(QStringLiteral("10.2.0.2:8765")), 1);
}

// However many reasons there are to probe one peer at once (its announcement, a cycle, another cycle after
// a network change, a check of its mDNS loss), it is dialled over one connection at a time: its server
// admits only a few connections from one address, and a probe it refused would count against a healthy
// peer.
TEST_F(PeerRegistryBoundsTest, APeerIsProbedOverOneConnectionAtATime) {
    rig.quality->setDelay(1s);
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    announce(rig.announcement(QStringLiteral("b"), QStringLiteral("10.0.0.2"))); // starts a one-shot probe
    std::vector<QCoro::Task<void>> more;
    more.push_back(rig.registry->refreshNetworkQuality());
    more.push_back(rig.registry->refreshNetworkQuality());
    more.push_back(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("b"))));
    EXPECT_EQ(rig.registry->reachability().probesInFlight(), 1);
    EXPECT_EQ(rig.registry->reachability().probesWaiting(), 3);
    rig.scheduler->advance(30s);

    EXPECT_EQ(rig.quality->maxInFlight, 1);
    EXPECT_EQ(rig.quality->probes.count(QStringLiteral("10.0.0.2:8765")), 4);
    EXPECT_EQ(rig.registry->reachability().consecutiveProbeFailures(QStringLiteral("b")), 0);
    EXPECT_TRUE(rig.peer(QStringLiteral("b")));
}

// Inbound contacts of unlisted devices are probed once per address at a time, and only a few at all.
TEST_F(PeerRegistryBoundsTest, UntrackedContactsAreProbedOncePerAddressAndAFewAtATime) {
    rig.quality->setDelay(1s);
    const int limit = PeerManagerServiceImpl::kMaxPendingAdmissions;
    std::vector<QCoro::Task<void>> contacts;
    for (int n = 0; n < limit + 4; ++n) {
        contacts.push_back(rig.registry->notePeerContact(DeviceId(QStringLiteral("c%1").arg(n)), std::nullopt,
                                                         QStringLiteral("10.2.0.%1").arg(n + 2), 8765, std::nullopt,
                                                         std::nullopt, false));
    }
    // The same address again, under another id, while its probe runs.
    contacts.push_back(rig.registry->notePeerContact(DeviceId(QStringLiteral("other")), std::nullopt,
                                                     QStringLiteral("10.2.0.2"), 8765, std::nullopt, std::nullopt,
                                                     false));
    rig.scheduler->advance(30s);
    EXPECT_EQ(rig.quality->probes.size(), limit);
    EXPECT_EQ(rig.quality->maxInFlight, 5);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Peer input out of bounds — ignored")).size(), 1);
}

// Probation entries outlive their window only until the next one is armed.
TEST_F(PeerRegistryBoundsTest, ProbationEntriesPastTheirWindowAreDropped) {
    announce(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")));
    rig.run(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("a"))));
    ASSERT_TRUE(rig.probation->hasEntry(QStringLiteral("a")));
    rig.scheduler->advance(121s);
    announce(rig.announcement(QStringLiteral("b"), QStringLiteral("10.0.0.3")));
    rig.run(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("b"))));
    EXPECT_FALSE(rig.probation->hasEntry(QStringLiteral("a")));
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("b")));
}

// What the reachability keeps per peer goes with the peer, also when it ages out of the list.
TEST_F(PeerRegistryBoundsTest, ConfirmedAddressesOfPeersNoLongerListedAreDropped) {
    for (const QString& id : {QStringLiteral("old-1"), QStringLiteral("old-2"), QStringLiteral("old-3")}) {
        rig.peers->put(test::seededPeer(rig, id, QStringLiteral("10.0.0.2"), 601s));
        rig.registry->reachability().noteConfirmedAddress(id, QStringLiteral("10.0.0.2"));
    }
    EXPECT_EQ(rig.run(rig.registry->pruneExpiredPeers()), 3);
    announce(rig.announcement(QStringLiteral("new"), QStringLiteral("10.0.0.3")));
    rig.registry->reachability().noteConfirmedAddress(QStringLiteral("new"), QStringLiteral("10.0.0.3"));
    EXPECT_TRUE(rig.registry->reachability().isConfirmedAddress(QStringLiteral("new"), QStringLiteral("10.0.0.3")));
    for (const QString& id : {QStringLiteral("old-1"), QStringLiteral("old-2"), QStringLiteral("old-3")}) {
        EXPECT_FALSE(rig.registry->reachability().isConfirmedAddress(id, QStringLiteral("10.0.0.2")));
    }
}

} // namespace
} // namespace tovrin
