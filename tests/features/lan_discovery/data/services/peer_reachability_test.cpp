/*
 * Runs a peer registry's probe cycles by hand against scripted answers and checks when a silent
 * peer is removed, kept, or given a new primary address. Peers go straight into the table, a cycle
 * runs to its end, and the result is read from the table, the probation entries, the recorded
 * dials and the captured log. Failures add up inside the registry's handler, so the number and
 * order of cycles belong to a test's setup: three failed probes make a verdict candidate, and two
 * back-off cycles follow if the peer stays listed. Dials and log lines accumulate over a test.
 */
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
#include "peer_registry_rig.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using std::chrono::seconds;

// A registry in virtual time with its own log capture; cycles are run by hand.
struct ReachabilityFixture : ::testing::Test {
    // Declared before the rig, so it is built first and destroyed last and covers the rig's whole
    // life. The rig is not handed this capture, and the capture's clock is separate from rig.wall.
    test::LogCapture log{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    test::PeerRegistryRig rig;

    // Writes to the table directly rather than through updatePeer, which would start a one-shot
    // probe and add to the failure count. The returned peer is a copy: a test that edits it has to
    // put it back.
    Peer seed(const QString& id, const QString& ip, PeerStatus status = PeerStatus::online) {
        Peer peer = Peer::fromAnnouncement(rig.announcement(id, ip), status, 1.0);
        rig.peers->put(peer);
        return peer;
    }
    // Runs until the refresh task has finished, moving virtual time as far as delayed probes need.
    void cycle() { rig.run(rig.registry->refreshNetworkQuality()); }
    void cycles(int n) {
        for (int i = 0; i < n; ++i) {
            cycle();
        }
    }
    // The registry's own handler, so calls made here act on the same failure counts, back-off and
    // grace that the cycles use.
    PeerNetworkQualityHandler& handler() { return rig.registry->reachability(); }
    // Collects one field from the matching entries in log order, so comparing the list checks the
    // number of entries as well as their text. An entry without data yields an empty string. The
    // value has to be a string; numbers are read with get<int>() in the tests.
    QStringList texts(const QString& message, const char* key) const {
        QStringList found;
        for (const LogEntry& entry : log.withMessage(message)) {
            found.append(entry.data ? entry.data->at(key).get<QString>() : QString());
        }
        return found;
    }
};

const QString kWithholding = QStringLiteral("NetworkQuality: withholding unreachable verdicts");

// With a single peer probed, the all-failed suppression does not step in, so the third failure
// removes it at once. Two failures leave it listed and counted.
TEST_F(ReachabilityFixture, APeerFailingThreeCyclesGetsAVerdictAndIsRemovedOnProbation) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    cycles(2);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(handler().consecutiveProbeFailures(QStringLiteral("a")), 2);

    cycle();
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("a")));
    const auto backoff = log.withMessage(QStringLiteral("NetworkQuality: peer marked unreachable — entering backoff"));
    ASSERT_EQ(backoff.size(), 1);
    EXPECT_EQ(backoff[0].data->at("peerAddress").get<QString>(), QStringLiteral("10.0.0.2:8765"));
    EXPECT_EQ(backoff[0].data->at("consecutiveFailures").get<int>(), 3);
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: peer unreachable on every advertised address")).size(),
              1);
    EXPECT_EQ(texts(QStringLiteral("Peer removed"), "reason"), QStringList{QStringLiteral("probe-verdict")});
    EXPECT_EQ(rig.quality->probes, QStringList(3, QStringLiteral("10.0.0.2:8765")));
}

TEST_F(ReachabilityFixture, PeersFailingTogetherSurviveTwoSuppressedCyclesAndGoInTheThird) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    seed(QStringLiteral("b"), QStringLiteral("10.0.0.3"));
    const QString suppressed =
        QStringLiteral("NetworkQuality: every probed peer failed — treating as a local transition, not as departures");

    // Candidates in cycles 3, 6 and 9; back-off keeps both out of the two cycles after each.
    cycles(8);
    // By now both peers have been candidates twice, in cycles 3 and 6, and each time the verdicts
    // were suppressed.
    EXPECT_EQ(rig.registry->allPeers().size(), 2);
    EXPECT_EQ(texts(suppressed, "suppression"), (QStringList{QStringLiteral("1/2"), QStringLiteral("2/2")}));
    // Cycles 4, 5, 7 and 8, when both peers sit in back-off.
    EXPECT_EQ(log.withMessage(QStringLiteral("No peers probed this cycle")).size(), 4);
    // Two peers dialled in cycles 1, 2, 3 and 6.
    EXPECT_EQ(rig.quality->probes.size(), 2 * 4);

    // Cycle 9 is the third candidacy; the two suppressions are used up, so the same evidence now
    // counts.
    cycle();
    EXPECT_TRUE(rig.registry->allPeers().isEmpty());
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: all peers still unreachable after 2 suppressed cycles — "
                                             "accepting the verdicts"))
                  .size(),
              1);
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("a")));
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("b")));
}

// Peer b's answer shows that this device can still reach the network, so a's third failure is
// taken as a's own and the suppression does not start.
TEST_F(ReachabilityFixture, OnePeerAnsweringEndsTheAllFailSuppression) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    seed(QStringLiteral("b"), QStringLiteral("10.0.0.3"));
    rig.quality->answer(QStringLiteral("10.0.0.3"), 8765, 0.5);
    cycles(3);
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.peer(QStringLiteral("b")));
    EXPECT_TRUE(log.withMessage(QStringLiteral("NetworkQuality: every probed peer failed — treating as a local "
                                               "transition, not as departures"))
                    .isEmpty());
}

// A stall does two things: it withholds the verdict while it lasts, and it voids the failures
// counted during it. The second matters because a verdict right after the stall would otherwise
// rest on probes from the blind period.
TEST_F(ReachabilityFixture, NoVerdictWhileStalledAndTheFirstSettledCycleNeedsFreshFailures) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    rig.saturation->markSaturated(seconds(600));
    cycles(3);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(texts(kWithholding, "reason"),
              QStringList{QStringLiteral(
                  "mDNS stalled (NSD saturated) — re-admission is impossible, so a removal would be irreversible")});

    rig.saturation->clear();
    // One second past the 60 s settle time that the log line below reports; until that has passed
    // the stack still counts as stalled.
    rig.wall->advance(seconds(61));
    cycles(3); // two back-off cycles, then the first settled candidate
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(texts(kWithholding, "reason").last(),
              QStringLiteral("mDNS stall just lifted — evidence gathered while blind was discarded, a verdict needs "
                             "fresh failures"));
    const auto lifted = log.withMessage(QStringLiteral(
        "NetworkQuality: mDNS stall lifted — discarding failures gathered while blind, a verdict now needs fresh "
        "evidence"));
    ASSERT_EQ(lifted.size(), 1);
    EXPECT_EQ(lifted[0].data->at("clearedPeers").get<int>(), 1);
    EXPECT_EQ(lifted[0].data->at("settleSeconds").get<int>(), 60);
    // Zero although the cycle just run failed too: that failure is discarded along with the three
    // from the stall.
    EXPECT_EQ(handler().consecutiveProbeFailures(QStringLiteral("a")), 0);

    // Counting starts again from nothing and without back-off: failures one and two here, the
    // third in the next cycle removes the peer.
    cycles(2);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    cycle();
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
}

// The peer reaches its third failure as usual, but the verdict is withheld because the evidence
// may describe this device's own missing address.
TEST_F(ReachabilityFixture, WithoutALocalAddressTheReasonNamesThisDevice) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    rig.saturation->noteLocalAddress(false);
    cycles(3);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(texts(kWithholding, "reason"),
              QStringList{QStringLiteral("no routable local address — every peer looks unreachable from here, the "
                                         "evidence is about this device")});
}

// Unlike a stall, the grace holds back the verdict but keeps the failures, so a single failed
// probe after it is enough to remove the peer.
TEST_F(ReachabilityFixture, AfterANetworkSwitchVerdictsWaitOutTheGraceWithItsSecondsInTheReason) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    handler().noteNetworkSwitch();
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: post-switch verdict grace armed")).size(), 1);
    // The reason gives whole seconds rounded down: 40.7 s appears as 40s.
    rig.wall->advance(std::chrono::milliseconds(40'700));
    cycles(3);
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(texts(kWithholding, "reason"), QStringList{QStringLiteral("post-switch grace (40s of 75s)")});

    // A one-shot probe inside the grace is held back as well.
    auto oneShot = handler().measureQualityForPeer(*rig.peer(QStringLiteral("a")));
    // The peer is in back-off after the third cycle, yet the one-shot still runs: back-off holds
    // back cycles, not direct measurements.
    rig.run(std::move(oneShot));
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_EQ(texts(QStringLiteral("NetworkQuality: withholding unreachable verdict (one-shot probe)"), "reason"),
              QStringList{QStringLiteral("post-switch grace (40s of 75s)")});

    // 40.7 s + 35 s = 75.7 s, just beyond the 75 s grace.
    rig.wall->advance(seconds(35));
    cycles(2); // back-off
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    cycle();
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
}

TEST_F(ReachabilityFixture, AMeasuredQualityIsSmoothedIntoTheStoredOne) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    Peer fresh = Peer::fromAnnouncement(rig.announcement(QStringLiteral("b"), QStringLiteral("10.0.0.3")),
                                        PeerStatus::online, 1.0);
    // Clears the 1.0 given at creation, so that b enters the cycle with no earlier quality to
    // blend with.
    fresh.networkQuality = std::nullopt;
    rig.peers->put(fresh);
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 0.5);
    rig.quality->answer(QStringLiteral("10.0.0.3"), 8765, 0.4);
    cycle();
    // 0.7 × the stored 1.0 + 0.3 × the measured 0.5 = 0.85. Peer b has nothing stored and takes
    // its 0.4 unchanged. The fallback of -1 makes a missing quality fail the comparison.
    EXPECT_DOUBLE_EQ(rig.peer(QStringLiteral("a"))->networkQuality.value_or(-1), 0.85);
    EXPECT_DOUBLE_EQ(rig.peer(QStringLiteral("b"))->networkQuality.value_or(-1), 0.4);
}

// Three perfect answers in a row make a peer stable; from then on two cycles are skipped before
// each new probe, which leaves cycles 4, 5, 7 and 8 without a dial.
TEST_F(ReachabilityFixture, APerfectPeerIsProbedOnlyEveryThirdCycleOnceStable) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    QList<int> probedIn;
    for (int n = 1; n <= 9; ++n) {
        const auto before = rig.quality->probes.size();
        cycle();
        if (rig.quality->probes.size() > before) {
            probedIn.append(n);
        }
    }
    EXPECT_EQ(probedIn, (QList<int>{1, 2, 3, 6, 9}));
    const auto skipped = log.withMessage(QStringLiteral("No peers probed this cycle"));
    ASSERT_EQ(skipped.size(), 4);
    // Back-off produces the same log line, so the two counters tell which cause kept the peer out.
    EXPECT_EQ(skipped[0].data->at("stableSkipped").get<int>(), 1);
    EXPECT_EQ(skipped[0].data->at("unreachableBackoff").get<int>(), 0);
}

TEST_F(ReachabilityFixture, AnAnswerBelowPerfectRestartsTheStabilityStreak) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    cycles(2);
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 0.9);
    cycle();
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    cycles(3);
    // Six cycles, six dials. Had the 0.9 been counted as perfect, or merely passed over without a
    // reset, two of the later cycles would have been skipped and the total would be 4.
    EXPECT_EQ(rig.quality->probes.size(), 6);
}

struct PromotionCase {
    const char* name;
    bool declared;
    // Read only when declared is true.
    int declaredSecondsAgo;
    bool promoted;
};

// Combines the fixture with WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base.
class SecondCandidatePromotion : public ReachabilityFixture, public ::testing::WithParamInterface<PromotionCase> {};

// The primary stays silent and the second address answers in each case. That answer clears the
// peer of failure whichever way the case goes; making the address primary also needs a recent TXT
// declaration of it.
TEST_P(SecondCandidatePromotion, IsPromotedOnlyWhenFreshlyDeclaredInTheTxtRecord) {
    const PromotionCase& c = GetParam();
    Peer peer = Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                       PeerStatus::online, 1.0);
    peer.candidateIpAddresses = {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.7")};
    if (c.declared) {
        // Maps the address to the time it was declared, which is what lets an old declaration
        // lapse.
        peer.txtDeclaredIps.insert(QStringLiteral("10.0.0.7"),
                                   rig.wall->now().toUtc().subtract(seconds(c.declaredSecondsAgo)));
    }
    rig.peers->put(peer);
    rig.quality->answer(QStringLiteral("10.0.0.7"), 8765, 0.6);
    cycle();

    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_EQ(rig.quality->probes, (QStringList{QStringLiteral("10.0.0.2:8765"), QStringLiteral("10.0.0.7:8765")}));
    EXPECT_EQ(handler().consecutiveProbeFailures(QStringLiteral("a")), 0);
    if (c.promoted) {
        EXPECT_EQ(after.ipAddress, QStringLiteral("10.0.0.7"));
        // The promoted address moves to the front and the former primary stays on as a fallback
        // candidate.
        EXPECT_EQ(after.candidateIpAddresses, (QStringList{QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.2")}));
        EXPECT_EQ(after.verifiedIpAddress, QStringLiteral("10.0.0.7"));
        EXPECT_EQ(
            texts(QStringLiteral("NetworkQuality: verified-alive address promoted to primary"), "previousPrimary"),
            QStringList{QStringLiteral("10.0.0.2")});
    } else {
        EXPECT_EQ(after.ipAddress, QStringLiteral("10.0.0.2"));
        EXPECT_EQ(after.candidateIpAddresses, peer.candidateIpAddresses);
        EXPECT_FALSE(after.verifiedIpAddress);
        EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: promotion skipped — address not TXT-declared by this "
                                                 "peer"))
                      .size(),
                  1);
    }
}

// A declaration 10 s old counts and one 181 s old does not. The names become part of the test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SecondCandidatePromotion,
                         ::testing::Values(PromotionCase{"declared", true, 10, true},
                                           PromotionCase{"undeclared", false, 0, false},
                                           PromotionCase{"declaredLongAgo", true, 181, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReachabilityFixture, AnIdentityConfirmedAddressIsPromotedAndClearsTheVerdictAndProbation) {
    Peer peer = seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    peer.probeUnreachable = true;
    peer.pendingVerification = true;
    rig.peers->put(peer);

    rig.registry->markPeerAddressVerified(DeviceId(QStringLiteral("a")), QStringLiteral("::ffff:10.0.0.9"));
    const Peer after = *rig.peer(QStringLiteral("a"));
    EXPECT_FALSE(after.probeUnreachable);
    EXPECT_FALSE(after.pendingVerification);
    EXPECT_EQ(after.ipAddress, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(after.candidateIpAddresses, (QStringList{QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.2")}));
    EXPECT_EQ(after.verifiedIpAt, rig.wall->now().toUtc());
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: peer visible again — reachability restored")).size(), 1);
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: peer re-proven alive — leaving probation")).size(), 1);

    // Confirming the primary itself only stamps it.
    rig.wall->advance(seconds(5));
    rig.registry->markPeerAddressVerified(DeviceId(QStringLiteral("a")), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->verifiedIpAt, rig.wall->now().toUtc());
    // Still the one entry from the first confirmation; the second call added none.
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: verified-alive address promoted to primary")).size(), 1);

    // Not an address: ignored.
    rig.registry->markPeerAddressVerified(DeviceId(QStringLiteral("a")), QStringLiteral("10.0.0.300"));
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->ipAddress, QStringLiteral("10.0.0.9"));
}

// Twelve peers make batches of 5, 5 and 2, so with probes of one second the cycle takes at least
// three seconds of virtual time.
TEST_F(ReachabilityFixture, AtMostFiveProbesAreInFlightAndBatchesFollowEachOther) {
    for (int i = 0; i < 12; ++i) {
        seed(QStringLiteral("p%1").arg(i), QStringLiteral("10.0.1.%1").arg(i + 1));
    }
    // Keeps the probes of a batch open together; without a delay the peak in flight would say
    // little about the limit.
    rig.quality->setDelay(seconds(1));
    const auto start = rig.scheduler->elapsed();
    cycle();
    EXPECT_EQ(rig.quality->maxInFlight, 5);
    EXPECT_EQ(rig.quality->probes.size(), 12);
    EXPECT_EQ(rig.quality->probes.first(), QStringLiteral("10.0.1.1:8765"));
    EXPECT_EQ(rig.quality->probes.last(), QStringLiteral("10.0.1.12:8765"));
    EXPECT_GE(rig.scheduler->elapsed() - start, seconds(3));
    EXPECT_EQ(log.withMessage(QStringLiteral("Refreshing network quality for peers: 12/12 (0 stable-skipped)")).size(),
              1);
    EXPECT_EQ(log.withMessage(QStringLiteral("Probe cycle: reached 0 of 12")).size(), 1);
}

// A verdict does not remove a syncing peer; it sets probeUnreachable and records the peer's
// announcement epoch, here 7, as a watermark. A later answer clears the flag, the failure count
// and the watermark together.
TEST_F(ReachabilityFixture, ASyncingPeerWithAVerdictStaysFlaggedUntilAProbeAnswers) {
    Peer syncing = seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"), PeerStatus::syncing);
    // Set before the cycles, since the verdict in the third one takes the epoch from the stored
    // peer.
    syncing.announcementEpoch = 7;
    rig.peers->put(syncing);
    cycles(3);
    ASSERT_TRUE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.peer(QStringLiteral("a"))->probeUnreachable);
    EXPECT_EQ(rig.peer(QStringLiteral("a"))->status, PeerStatus::syncing);
    EXPECT_EQ(handler().unreachableEpochWatermark(QStringLiteral("a")), std::optional<qint64>(7));

    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    cycles(3); // two back-off cycles, then a probe
    EXPECT_FALSE(rig.peer(QStringLiteral("a"))->probeUnreachable);
    EXPECT_EQ(log.withMessage(QStringLiteral("NetworkQuality: peer visible again — reachability restored")).size(), 1);
    EXPECT_EQ(handler().consecutiveProbeFailures(QStringLiteral("a")), 0);
    EXPECT_FALSE(handler().unreachableEpochWatermark(QStringLiteral("a")));
}

// One-shot probes feed the same failure count as cycles, so three of them suffice for removal and
// probation without a cycle being run.
TEST_F(ReachabilityFixture, OneShotProbesGiveAVerdictAtTheThirdFailureWhenNothingHoldsItBack) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"));
    for (int i = 0; i < 2; ++i) {
        auto probe = handler().measureQualityForPeer(*rig.peer(QStringLiteral("a")));
        rig.run(std::move(probe));
    }
    EXPECT_TRUE(rig.peer(QStringLiteral("a")));
    auto third = handler().measureQualityForPeer(*rig.peer(QStringLiteral("a")));
    rig.run(std::move(third));
    EXPECT_FALSE(rig.peer(QStringLiteral("a")));
    EXPECT_TRUE(rig.probation->hasEntry(QStringLiteral("a")));
}

TEST_F(ReachabilityFixture, UndialableRangesAreTriedOnlyWhenNothingElseIsLeft) {
    Peer mixed = Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("172.17.0.2")),
                                        PeerStatus::online, 1.0);
    // Peer a lists two addresses from undialable ranges ahead of an ordinary one. Peer b has
    // nothing but such an address, so it is dialled there rather than left unprobed.
    mixed.candidateIpAddresses = {QStringLiteral("172.17.0.2"), QStringLiteral("100.64.0.5"),
                                  QStringLiteral("10.0.0.2")};
    rig.peers->put(mixed);
    seed(QStringLiteral("b"), QStringLiteral("172.17.0.3"));
    rig.quality->answer(QStringLiteral("10.0.0.2"), 8765, 1.0);
    rig.quality->answer(QStringLiteral("172.17.0.3"), 8765, 1.0);
    cycle();
    EXPECT_EQ(rig.quality->probes, (QStringList{QStringLiteral("10.0.0.2:8765"), QStringLiteral("172.17.0.3:8765")}));
}

// An exception from one address is treated as that address failing, not as the end of the peer's
// probe or of the cycle. The answer from the second address keeps the peer's failure count at
// zero.
TEST_F(ReachabilityFixture, AMeasurementThatRaisesIsLoggedAndTheNextAddressTried) {
    Peer peer = Peer::fromAnnouncement(rig.announcement(QStringLiteral("a"), QStringLiteral("10.0.0.2")),
                                       PeerStatus::online, 1.0);
    peer.candidateIpAddresses = {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")};
    rig.peers->put(peer);
    rig.quality->failWith(QStringLiteral("10.0.0.2"), 8765, QStringLiteral("socket gone"));
    rig.quality->answer(QStringLiteral("10.0.0.3"), 8765, 1.0);
    cycle();
    EXPECT_EQ(log.withMessage(QStringLiteral("Failed to measure quality Device a (10.0.0.2): socket gone")).size(), 1);
    EXPECT_EQ(handler().consecutiveProbeFailures(QStringLiteral("a")), 0);
    EXPECT_EQ(rig.quality->probes.size(), 2);
}

// Peer a is syncing so that its third failure leaves it listed and in back-off; an online peer
// would be gone before probing resumes.
TEST_F(ReachabilityFixture, ResumingProbingEndsBackoffAndStability) {
    seed(QStringLiteral("a"), QStringLiteral("10.0.0.2"), PeerStatus::syncing);
    seed(QStringLiteral("b"), QStringLiteral("10.0.0.3"));
    rig.quality->answer(QStringLiteral("10.0.0.3"), 8765, 1.0);
    cycles(3); // a: three failures and back-off; b: stable
    const auto before = rig.quality->probes.size();
    cycle();
    // Cycle 4 dials nobody, a being in back-off and b skipped as stable.
    EXPECT_EQ(rig.quality->probes.size(), before);

    handler().resumeProbing();
    cycle();
    // Taking the dials from this offset on leaves those of the next cycle alone. Without the
    // resume, cycle 5 would have dialled neither peer and both would have waited until cycle 6.
    EXPECT_EQ(rig.quality->probes.mid(before),
              (QStringList{QStringLiteral("10.0.0.2:8765"), QStringLiteral("10.0.0.3:8765")}));
}

} // namespace
} // namespace tovrin
