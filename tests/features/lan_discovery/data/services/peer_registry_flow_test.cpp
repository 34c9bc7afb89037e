/*
 * Drives one registry through whole sequences of announcements, pushes, contacts and losses, and
 * checks the stored peer along the way. What a probe finds comes from the rig's scripted quality
 * service, where an address without a scripted answer counts as silent, so a test scripts an
 * address before the step that needs it. Age limits are crossed by advancing the scheduler, and
 * announcements built afterwards carry the new time. Each step builds on the state left by the one
 * before, so their order matters.
 */
#include "peer_registry_rig.h"
#include "peer_registry_seeding.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>

// The registry's parts together: announcements, pushes, contacts, losses and probes in one run.

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kFlowPeerIp = QStringLiteral("10.0.0.2");

class PeerRegistryFlowTest : public ::testing::Test {
protected:
    // Returns only when the registry's task has ended, so a check can follow directly.
    void announce(DeviceAnnouncement announcement) { rig.run(rig.registry->updatePeer(std::move(announcement))); }
    Peer stored(const QString& id) const {
        const std::optional<Peer> peer = rig.peer(id);
        if (!peer) {
            // Throwing fails the test with a clear message, where reading an empty optional would
            // be undefined.
            throw std::runtime_error("the peer is not listed");
        }
        return *peer;
    }

    test::PeerRegistryRig rig;
};

TEST_F(PeerRegistryFlowTest, ANewPeerIsProbedOnceAndAgainOnlyWhenItMoves) {
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    rig.quality->answer(QStringLiteral("10.0.0.3"), 8765, 1.0);

    // The epoch is set by hand so that a step can either repeat an earlier announcement or outdate
    // it.
    const auto announced = [&](const QString& ip, qint64 epoch) {
        DeviceAnnouncement announcement = rig.announcement(QStringLiteral("a"), ip);
        announcement.annEpoch = epoch;
        return announcement;
    };
    announce(announced(kFlowPeerIp, 1));
    EXPECT_EQ(rig.quality->probes, QStringList{QStringLiteral("10.0.0.2:8765")});
    // Same address and same epoch as before: the peer has not moved, so no second probe is due.
    announce(announced(kFlowPeerIp, 1));
    EXPECT_EQ(rig.quality->probes.size(), 1);

    // A newer announcement from elsewhere (the verified old address would otherwise hold for 180 s).
    announce(announced(QStringLiteral("10.0.0.3"), 2));
    EXPECT_EQ(rig.quality->probes, (QStringList{QStringLiteral("10.0.0.2:8765"), QStringLiteral("10.0.0.3:8765")}));
    EXPECT_EQ(stored(QStringLiteral("a")).ipAddress, QStringLiteral("10.0.0.3"));
}

TEST_F(PeerRegistryFlowTest, APeerLostAndBackWithinTwoMinutesWaitsForProofBeforeOfferingItsProjects) {
    DeviceAnnouncement first = rig.announcement(QStringLiteral("a"), kFlowPeerIp);
    first.projectIds = {QStringLiteral("p1")};
    // No answer is scripted yet, so a probe made on the way scores 0 and cannot lift the pending
    // mark early.
    announce(first);
    rig.run(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("a"))));
    ASSERT_FALSE(rig.peer(QStringLiteral("a")));

    // 100 s is inside the 120 s in which a returning peer still has to prove itself.
    rig.scheduler->advance(100s);
    DeviceAnnouncement back = rig.announcement(QStringLiteral("a"), kFlowPeerIp);
    back.projectIds = {QStringLiteral("p1")};
    announce(back);
    EXPECT_TRUE(stored(QStringLiteral("a")).pendingVerification);
    // The peer is listed and declares p1, yet the project query passes over it while verification
    // is pending.
    EXPECT_TRUE(rig.registry->getPeersWithProject(QStringLiteral("p1")).isEmpty());

    // Proof of life: the peer answers a probe.
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    EXPECT_TRUE(rig.run(rig.registry->reachability().verifyReachable(stored(QStringLiteral("a")))));
    EXPECT_FALSE(stored(QStringLiteral("a")).pendingVerification);
    EXPECT_EQ(rig.registry->getPeersWithProject(QStringLiteral("p1")).size(), 1);
}

TEST_F(PeerRegistryFlowTest, APeerLostAndBackAfterTwoMinutesIsAdmittedPlainly) {
    announce(rig.announcement(QStringLiteral("a"), kFlowPeerIp));
    rig.run(rig.registry->handlePeerLostViaMdns(DeviceId(QStringLiteral("a"))));
    // One second past the 120 s limit. Nothing answers probes in this test, so the mark is absent
    // because of the elapsed time and not because of a proof.
    rig.scheduler->advance(121s);
    announce(rig.announcement(QStringLiteral("a"), kFlowPeerIp));
    EXPECT_FALSE(stored(QStringLiteral("a")).pendingVerification);
}

TEST_F(PeerRegistryFlowTest, APushedPinOutlivesOlderAnnouncementsForAMinute) {
    // The push below is believed only if its address has answered as the peer, and this test
    // confirms no address by hand.
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    const auto announcedWithPin = [&] {
        DeviceAnnouncement announcement = rig.announcement(QStringLiteral("a"), kFlowPeerIp);
        announcement.pinnedDeviceId = QStringLiteral("x");
        return announcement;
    };
    announce(announcedWithPin());
    rig.run(rig.registry->updatePeerPinnedDeviceId(DeviceId(QStringLiteral("a")), QStringLiteral("y"),
                                                   SenderEvidence::fromAddress(kFlowPeerIp)));

    rig.scheduler->advance(30s);
    // Received 30 s after the push, this announcement is the later word, but its pin x still loses
    // to the pushed y.
    announce(announcedWithPin());
    EXPECT_EQ(stored(QStringLiteral("a")).remotePinnedDeviceId, QStringLiteral("y"));

    // 30 s + 31 s = 61 s after the push, so the hold has ended and the announced pin counts again.
    rig.scheduler->advance(31s);
    announce(announcedWithPin());
    EXPECT_EQ(stored(QStringLiteral("a")).remotePinnedDeviceId, QStringLiteral("x"));
}

TEST_F(PeerRegistryFlowTest, PushedCountsOutliveOlderAnnouncementsForAMinute) {
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    const auto announcedWithCounts = [&] {
        DeviceAnnouncement announcement = rig.announcement(QStringLiteral("a"), kFlowPeerIp);
        announcement.projectIds = {QStringLiteral("p1")};
        announcement.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 5}};
        return announcement;
    };
    announce(announcedWithCounts());
    const ProjectCounts pushed{{QStringLiteral("p1"), 9}, {QStringLiteral("p2"), 1}};
    // The project list is what makes the pushed values hold out against announcements; a push
    // without one records no override.
    rig.run(rig.registry->updatePeerChangelogCounts(DeviceId(QStringLiteral("a")), pushed, std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt,
                                                    QStringList{QStringLiteral("p1"), QStringLiteral("p2")},
                                                    std::nullopt, SenderEvidence::fromAddress(kFlowPeerIp)));

    rig.scheduler->advance(30s);
    announce(announcedWithCounts());
    EXPECT_EQ(stored(QStringLiteral("a")).changelogCounts, pushed);
    EXPECT_EQ(stored(QStringLiteral("a")).projectIds, (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));

    rig.scheduler->advance(31s);
    // At 61 s the announcement replaces counts and projects together, so p2, known only from the
    // push, disappears.
    announce(announcedWithCounts());
    EXPECT_EQ(stored(QStringLiteral("a")).changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 5}}));
    EXPECT_EQ(stored(QStringLiteral("a")).projectIds, QStringList{QStringLiteral("p1")});
}

TEST_F(PeerRegistryFlowTest, AContactFromAnAddressAnsweringAsThePeerBringsAnOfflinePeerBack) {
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    // Put into the table directly, offline and silent for 300 s, with no confirmed address. The
    // scripted answer is the only proof of who is at that address.
    rig.peers->put(test::seededPeer(rig, QStringLiteral("a"), kFlowPeerIp, 300s, PeerStatus::offline));
    rig.run(rig.registry->notePeerContact(DeviceId(QStringLiteral("a")), QStringLiteral("Desk"),
                                          QStringLiteral("::ffff:10.0.0.2"), 8765, QStringLiteral("pin_changed"),
                                          std::nullopt, false));
    const Peer peer = stored(QStringLiteral("a"));
    EXPECT_EQ(peer.status, PeerStatus::online);
    EXPECT_EQ(peer.lastSeen, rig.wall->now().toUtc());
}

// A neighbour plants its own address among a peer's declared ones (an announcement of the peer's id that
// names it in "ip_addr2"), then pushes counts with a pin from there. The address never answered with the
// peer's id, so nothing is applied; and no push ever sets a pin, not even the peer's own.
TEST_F(PeerRegistryFlowTest, AnAddressPlantedInAnAnnouncementIsNoEvidenceForAPush) {
    const QString planted = QStringLiteral("10.0.0.66");
    rig.quality->answer(kFlowPeerIp, 8765, 1.0);
    // This address has quality 1.0 but answers under another id, so a probe made for peer a scores
    // 0 there.
    rig.quality->answerAs(planted, 8765, 1.0, QStringLiteral("neighbour"));
    DeviceAnnouncement genuine = rig.announcement(QStringLiteral("a"), kFlowPeerIp);
    genuine.annEpoch = 1;
    genuine.projectIds = {QStringLiteral("p1")};
    genuine.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 2}};
    announce(genuine);
    DeviceAnnouncement planting = genuine;
    // The higher epoch marks this as newer than the genuine announcement, which differs from it
    // only in the declared addresses.
    planting.annEpoch = 2;
    planting.candidateIps = {kFlowPeerIp, planted};
    planting.txtCandidateIps = planting.candidateIps;
    announce(planting);
    // Without this check, the refusal below would also pass if the planted address had never been
    // taken in.
    ASSERT_TRUE(stored(QStringLiteral("a")).isTxtDeclared(planted, rig.wall->now().toUtc()));

    const auto push = [&](qint64 count, const QString& from) {
        rig.run(rig.registry->updatePeerChangelogCounts(DeviceId(QStringLiteral("a")), {{QStringLiteral("p1"), count}},
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                        QStringList{QStringLiteral("p1")}, QStringLiteral("neighbour"),
                                                        SenderEvidence::fromAddress(from)));
    };
    // Being declared earns the sender one probe, which it answers as the neighbour, so the count
    // stays 2. The push carries a project list, so applying it would also have left an override.
    push(99, planted);
    EXPECT_EQ(stored(QStringLiteral("a")).changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 2}}));
    EXPECT_EQ(stored(QStringLiteral("a")).remotePinnedDeviceId, std::nullopt);
    EXPECT_FALSE(rig.overrides->countOverride(QStringLiteral("a")));
    EXPECT_EQ(rig.quality->probes.count(planted + QStringLiteral(":8765")), 1);

    // From the address that answered as the peer, the counts are applied; the pin still is not.
    push(3, kFlowPeerIp);
    EXPECT_EQ(stored(QStringLiteral("a")).changelogCounts, (ProjectCounts{{QStringLiteral("p1"), 3}}));
    EXPECT_EQ(stored(QStringLiteral("a")).remotePinnedDeviceId, std::nullopt);
}

} // namespace
} // namespace tovrin
