/*
 * Checks how the registry's contact and loss handling decides whether a tracked peer is alive,
 * gone or being impersonated, and when an unknown sender becomes a peer. Most tests seed a peer
 * table and then feed a contact or an mDNS loss straight into the part, reading the outcome from
 * the table, the recorded probes, the probation and the log. A loss that ends in a removal is run
 * a second time through the full registry, because the part on its own only asks for the removal.
 * Probe answers are scripted per address and port, and time moves only when a test advances the
 * rig's clock.
 */
#include "peer_parts_rig.h"
#include "peer_registry_rig.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using std::chrono::seconds;

// The tests find log entries by these exact texts, so a reworded message has to be changed here
// too. Otherwise the checks that expect no entry would go on passing without testing anything.
const QString kGhost = QStringLiteral("Peer lost via mDNS but answered a probe — keeping (ghost lost)");
const QString kLeft = QStringLiteral("Peer left the network (mDNS lost, probe silent) — removing");
const QString kStalled = QStringLiteral("mDNS lost ignored — stack is stalled, the loss is ours not the peer's");
const QString kRejected = QStringLiteral("Message about a tracked peer from an address it is not known at — ignored");
const QString kAdmitting = QStringLiteral("Admitting peer from inbound WebSocket contact");
const QString kNotAnswering =
    QStringLiteral("Inbound contact from an untracked peer did not answer a probe — not admitting");
const QString kNoPort = QStringLiteral("Inbound contact from an untracked peer without a port — not admitting");
const QString kOutOfBounds = QStringLiteral("Peer input out of bounds — ignored");

// Contacts and losses on their own, over a peer table, probation and reachability seeded through their own
// interfaces.
struct ContactAndLossFixture : ::testing::Test {
    // The capture has a clock of its own, so advancing rig.wall moves the time limits under test
    // but not the clock of the log.
    test::LogCapture log{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    test::PeerPartsRig rig;

    // A peer at 10.0.0.2:8765 flagged as a verdict and a probation would leave it, with its probation armed.
    Peer seedDoubtfulPeer(PeerStatus status = PeerStatus::online) {
        Peer peer =
            Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")), status, 1.0);
        // Both flags start raised and the probation armed, so a test can see whether a contact
        // counted: an accepted one clears all three, a rejected one leaves them as they are.
        peer.probeUnreachable = true;
        peer.pendingVerification = true;
        rig.peers.put(peer);
        rig.probation.arm(QStringLiteral("a"), rig.clock->now());
        return peer;
    }
    // The defaults describe an ordinary unsigned message with a port, so each call states only
    // what its test is about.
    void contact(const QString& id, const QString& address, std::optional<int> port = 8765,
                 bool signatureVerified = false, std::optional<QStringList> projectIds = std::nullopt) {
        rig.run(rig.contacts.notePeerContact(DeviceId(id), QStringLiteral("Laptop"), address, port,
                                             QStringLiteral("pair_request"), std::move(projectIds), signatureVerified));
    }
    void lost(const QString& id) { rig.run(rig.contacts.handlePeerLostViaMdns(DeviceId(id))); }
};

// A loss that ends in a removal, through the registry that removes.
struct ContactAndLossRegistryTest : ::testing::Test {
    test::LogCapture log{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    test::PeerRegistryRig rig;

    // Enters through the registry and not the part, so the removal is carried out and not just
    // requested.
    void lost(const QString& id) { rig.run(rig.registry->handlePeerLostViaMdns(DeviceId(id))); }
};

TEST_F(ContactAndLossFixture, MdnsLossOfASyncingPeerIsIgnored) {
    Peer peer = Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                       PeerStatus::syncing, 1.0);
    rig.peers.put(peer);
    // Two losses that must pass without trace: a peer in the middle of a sync, and an id that is
    // not in the table.
    lost(QStringLiteral("a"));
    lost(QStringLiteral("unknown"));
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.quality->probes.isEmpty());
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(ContactAndLossFixture, MdnsLossWhileStalledKeepsThePeerWithoutProbing) {
    rig.peers.put(Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                         PeerStatus::online, 1.0));
    // While the local stack counts as stalled, a loss says nothing about the peer, and a probe
    // would be just as unreliable. The peer is therefore kept before any probe is sent.
    rig.saturation->markSaturated(seconds(30));
    lost(QStringLiteral("a"));
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.quality->probes.isEmpty());
    ASSERT_EQ(log.withMessage(kStalled).size(), 1);
    EXPECT_EQ(log.withMessage(kStalled)[0].data->at("peerName").get<QString>(), QStringLiteral("Device a"));
}

TEST_F(ContactAndLossFixture, MdnsLossOfAPeerAnsweringOnItsDialHistoryKeepsIt) {
    Peer peer = Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                       PeerStatus::online, 1.0);
    peer.pendingVerification = true;
    // An address dialled earlier but no longer current. Only this one is scripted to answer, so
    // the peer survives only if the history is probed too.
    peer.recentIpAddresses.insert(QStringLiteral("10.0.0.8"), rig.wall->now().toUtc());
    rig.peers.put(peer);
    rig.quality->answer(QStringLiteral("10.0.0.8"), 8765, 0.5);
    // Separates the moment of the loss from the seeding, so the lastSeen check below can tell a
    // refreshed time from the old one.
    rig.wall->advance(seconds(20));
    lost(QStringLiteral("a"));

    ASSERT_TRUE(rig.peer(QStringLiteral("a")));
    // The current address is tried first and the older one only after it stayed silent.
    EXPECT_EQ(rig.quality->probes, (QStringList{QStringLiteral("10.0.0.2:8765"), QStringLiteral("10.0.0.8:8765")}));
    EXPECT_EQ(log.withMessage(kGhost).size(), 1);
    EXPECT_FALSE(rig.peer(QStringLiteral("a"))->pendingVerification);
    // The probe's 0.5 is blended into the earlier 1.0 instead of replacing it: 0.7 * 1.0 + 0.3 *
    // 0.5 = 0.85.
    EXPECT_DOUBLE_EQ(rig.peer(QStringLiteral("a"))->networkQuality.value_or(-1), 0.85);
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->lastSeen, rig.wall->now().toUtc());
}

TEST_F(ContactAndLossRegistryTest, MdnsLossOfASilentPeerRemovesItOnProbation) {
    rig.peers->put(Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                          PeerStatus::paired, 1.0));
    lost(QStringLiteral("a"));
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
    // The probation entry outlives the peer's row in the table, so the doubt is still on record if
    // the id turns up again.
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("a")));
    ASSERT_EQ(log.withMessage(kLeft).size(), 1);
    EXPECT_EQ(log.withMessage(kLeft)[0].data->at("status").get<QString>(), QStringLiteral("PeerStatus.paired"));
    const auto removed = log.withMessage(QStringLiteral("Peer removed"));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0].data->at("reason").get<QString>(), QStringLiteral("mdns-lost-probe-silent"));
}

// The part arms the probation and asks the registry to remove the peer, with the reason.
TEST_F(ContactAndLossFixture, MdnsLossOfASilentPeerArmsItsProbationAndAsksForItsRemoval) {
    rig.peers.put(Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                         PeerStatus::online, 1.0));
    lost(QStringLiteral("a"));
    // The rig records the request as id and reason, which pins what the part hands over without a
    // registry behind it.
    EXPECT_EQ(rig.removals, QStringList{QStringLiteral("a: mdns-lost-probe-silent")});
    EXPECT_TRUE(rig.probation.hasEntry(QStringLiteral("a")));
    EXPECT_EQ(log.withMessage(kLeft).size(), 1);
    EXPECT_EQ(rig.quality->probes, QStringList{QStringLiteral("10.0.0.2:8765")});
}

TEST_F(ContactAndLossFixture, ContactFromAnUnknownAddressChangesNothingAndProbesOnceAMinute) {
    seedDoubtfulPeer();
    contact(QStringLiteral("a"), QStringLiteral("10.77.0.66"));
    // The repeat comes in the same instant and must add neither a log entry nor a probe, so a
    // sender cannot make this device probe at will.
    contact(QStringLiteral("a"), QStringLiteral("10.77.0.66"));

    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_TRUE(after.probeUnreachable);
    EXPECT_TRUE(after.pendingVerification);
    EXPECT_TRUE(rig.probation.hasEntry(QStringLiteral("a")));
    EXPECT_EQ(log.withMessage(kRejected).size(), 1);
    // One probe of the peer's own known address, never of the sender's.
    EXPECT_EQ(rig.quality->probes, QStringList{QStringLiteral("10.0.0.2:8765")});

    // One second past the one-minute limit, after which both the log entry and the probe are due
    // again.
    rig.wall->advance(seconds(61));
    contact(QStringLiteral("a"), QStringLiteral("10.77.0.66"));
    EXPECT_EQ(log.withMessage(kRejected).size(), 2);
    EXPECT_EQ(rig.quality->probes.size(), 2);
}

// The peer's own address is a claim too: a contact from it counts once the address has answered a probe
// with the peer's id, before or (one probe) on this contact.
TEST_F(ContactAndLossFixture, ContactFromTheKnownAddressNotAnsweringAsThePeerChangesNothing) {
    seedDoubtfulPeer();
    // Something does answer at the peer's address, but under another id. Reachability alone must
    // not count as proof of identity.
    rig.quality->answerAs(QStringLiteral("10.0.0.2"), 8765, 1.0, QStringLiteral("b"));
    contact(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    contact(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_TRUE(after.probeUnreachable);
    EXPECT_TRUE(after.pendingVerification);
    EXPECT_EQ(log.withMessage(kRejected).size(), 1);
    EXPECT_EQ(rig.quality->probes, QStringList{QStringLiteral("10.0.0.2:8765")});
}

// One way for a contact to be believed, together with what it costs. The probe count matters as
// much as the result: proof that already exists must not trigger another probe.
struct TrustedContact {
    const char* name;
    const char* address;
    bool signatureVerified;
    bool confirmedBefore; // 10.0.0.2 answered a probe with the peer's id before the contact
    bool answers;         // 10.0.0.2 answers with the peer's id now
    int probes;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TrustedContactTest : public ContactAndLossFixture, public ::testing::WithParamInterface<TrustedContact> {};

// Each case starts from the doubtful peer and must end with both flags cleared and the probation
// lifted.
TEST_P(TrustedContactTest, ProvesTheTrackedPeerAlive) {
    seedDoubtfulPeer();
    if (GetParam().confirmedBefore) {
        rig.reachability.noteConfirmedAddress(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    }
    if (GetParam().answers) {
        rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    }
    contact(QStringLiteral("a"), QString::fromLatin1(GetParam().address), 8765, GetParam().signatureVerified);
    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_FALSE(after.probeUnreachable);
    EXPECT_FALSE(after.pendingVerification);
    EXPECT_FALSE(rig.probation.hasEntry(QStringLiteral("a")));
    EXPECT_TRUE(log.withMessage(kRejected).isEmpty());
    EXPECT_EQ(rig.quality->probes.size(), GetParam().probes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedContactTest,
    ::testing::Values(TrustedContact{"confirmedAddress", "10.0.0.2", false, true, false, 0},
                      TrustedContact{"mappedConfirmedAddress", "::ffff:10.0.0.2", false, true, false, 0},
                      TrustedContact{"knownAddressAnsweringWithItsId", "10.0.0.2", false, false, true, 1},
                      TrustedContact{"verifiedSignature", "10.77.0.66", true, false, false, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ContactAndLossFixture, AnUntrackedContactWithAClosedPortIsNotAdmitted) {
    // The mapped address is reduced to plain IPv4 before it is probed, and the port is the one
    // named in the contact, not a default.
    contact(QStringLiteral("n"), QStringLiteral("::ffff:10.0.0.5"), 9000);
    EXPECT_EQ(rig.quality->probes, QStringList{QStringLiteral("10.0.0.5:9000")});
    ASSERT_EQ(log.withMessage(kNotAnswering).size(), 1);
    EXPECT_EQ(log.withMessage(kNotAnswering)[0].data->at("messageType").get<QString>(), QStringLiteral("pair_request"));
    EXPECT_TRUE(log.withMessage(kAdmitting).isEmpty());
    EXPECT_TRUE(rig.allPeers().isEmpty());
}

TEST_F(ContactAndLossFixture, AnUntrackedContactIsAdmittedAfterItsAddressAnswers) {
    // The same kind of contact as in the test above, only that the address now answers, so the
    // answer alone decides the admission.
    rig.quality->answer(QStringLiteral("10.0.0.5"), 9000, 1.0);
    contact(QStringLiteral("n"), QStringLiteral("10.0.0.5"), 9000);
    // The admission probe, then the new peer's first quality probe.
    EXPECT_EQ(rig.quality->probes, (QStringList{QStringLiteral("10.0.0.5:9000"), QStringLiteral("10.0.0.5:9000")}));
    const std::optional<Peer> admitted = rig.peer(QStringLiteral("n"));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->lastEvidenceSource, AnnouncementSource::inboundWs);
    // The new entry takes its address and port from the contact that was verified by the probe.
    EXPECT_EQ(admitted->ipAddress, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(admitted->port, 9000);
    EXPECT_EQ(admitted->peerSchemaVersion, 2);
    const auto admitting = log.withMessage(kAdmitting);
    ASSERT_EQ(admitting.size(), 1);
    const Json& data = *admitting[0].data;
    EXPECT_EQ(data.at("peerId").get<QString>(), QStringLiteral("n"));
    EXPECT_EQ(data.at("ipAddress").get<QString>(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(data.at("port").get<int>(), 9000);
    EXPECT_TRUE(log.withMessage(kNotAnswering).isEmpty());
}

TEST_F(ContactAndLossFixture, AnUntrackedContactWithoutAPortIsNotProbed) {
    // Without a port there is nothing to probe, so the claim cannot be verified and the peer is
    // not admitted.
    contact(QStringLiteral("n"), QStringLiteral("10.0.0.5"), std::nullopt);
    EXPECT_TRUE(rig.quality->probes.isEmpty());
    EXPECT_EQ(log.withMessage(kNoPort).size(), 1);
    EXPECT_TRUE(rig.allPeers().isEmpty());
}

// One contact with a single value out of bounds; the other values are acceptable, so a rejection
// points at that value.
struct BadContact {
    const char* name;
    QString id;
    QString address;
    std::optional<int> port;
    std::optional<QStringList> projectIds;
};

class BadContactTest : public ContactAndLossFixture, public ::testing::WithParamInterface<BadContact> {};

TEST_P(BadContactTest, IsIgnoredAndLoggedOnce) {
    // The tracked peer is there to show that a malformed contact naming it does not clear its
    // flags.
    seedDoubtfulPeer();
    const BadContact& c = GetParam();
    // Three repeats give a single log entry, so the count below also checks the limit on logging.
    for (int i = 0; i < 3; ++i) {
        contact(c.id, c.address, c.port, false, c.projectIds);
    }
    EXPECT_EQ(log.withMessage(kOutOfBounds).size(), 1);
    // Bounds are checked before anything else is done with the contact, so not even a probe goes
    // out.
    EXPECT_TRUE(rig.quality->probes.isEmpty());
    EXPECT_TRUE(rig.peer(QStringLiteral("a"))->probeUnreachable);
    // Only the seeded peer remains: the cases that use the untracked id must not have added an
    // entry.
    EXPECT_EQ(rig.allPeers().size(), 1);
}

// The values sit just outside their limits where there is one: ports 0 and 65536 on either side of
// 1 to 65535, a last octet of 256, and 46 characters where the longest textual IPv6 address has
// 45. Empty braces leave the project ids unset, which differs from an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadContactTest,
    ::testing::Values(BadContact{"longId", QString(65, QLatin1Char('x')), QStringLiteral("10.0.0.2"), 8765, {}},
                      BadContact{"emptyId", QString(), QStringLiteral("10.0.0.2"), 8765, {}},
                      BadContact{"notAnAddress", QStringLiteral("a"), QStringLiteral("10.0.0.256"), 8765, {}},
                      BadContact{"longAddress", QStringLiteral("a"), QString(46, QLatin1Char('1')), 8765, {}},
                      BadContact{"portZero", QStringLiteral("n"), QStringLiteral("10.0.0.5"), 0, {}},
                      BadContact{"portTooHigh", QStringLiteral("n"), QStringLiteral("10.0.0.5"), 65536, {}},
                      BadContact{"tooManyProjects", QStringLiteral("a"), QStringLiteral("10.0.0.2"), 8765,
                                 QStringList(1001, QStringLiteral("p"))}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace tovrin
