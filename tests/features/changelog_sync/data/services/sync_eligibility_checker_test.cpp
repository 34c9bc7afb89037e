// Whether an automatic tick syncs with each pinned peer, or why not: every skip reason, the project chosen,
// the cooldown and the vector-clock test.

#include "core/util/json.h"
#include "features/changelog_sync/data/services/sync_eligibility_checker.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_wall_clock.h"
#include "support/fixed_peer_provider.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/scripted_pin_store.h"
#include "support/stub_discovery_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Origins = SyncEligibilityChecker::OriginIndexes;

const QString kLocal = QStringLiteral("LOCAL");
const QString kPeer = QStringLiteral("PEER");
const QString kOtherPeer = QStringLiteral("PEER-2");
const QString kP1 = QStringLiteral("project-1");
const QString kP2 = QStringLiteral("project-2");
const QString kP3 = QStringLiteral("project-3");
// Ages in this file are subtracted from this instant. They hold as long as the rig's fake clock is
// not advanced: a sync at kNow minus 29 s stays 29 s old for the whole case.
const DateTime kNow = test::FakeHybridClock::kStart;

// One project pinned to the peer since the day before.
std::shared_ptr<test::ScriptedPinStore> eligibilityStore() {
    auto store = std::make_shared<test::ScriptedPinStore>();
    store->projectPins = {{kP1, kPeer}};
    // A pin 24 hours old takes part in the base case, which is eligible. The case that needs a
    // fresh pin overwrites this with 45 seconds.
    store->pinnedAt = kNow.subtract(std::chrono::hours(24));
    return store;
}

// Hands the checker whatever announcement a case has placed in the public field. It is read at
// call time, so a case can replace or reset it after the checker is built; an empty optional plays
// a device that has not announced itself yet.
class AnnouncementRepository final : public test::StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    std::optional<LocalDeviceInfo> announcement;
};

// Builds a peer that passes the checks against this device. The clocks name PEER as origin
// whatever id is passed, because they must line up with the origins in localAnnouncement: 6
// against 5 for project-1 and 2 against 1 for project-2, a surplus of one each.
Peer mutualPeer(const QString& id) {
    Peer peer;
    peer.id = DeviceId(id);
    peer.status = PeerStatus::online;
    peer.projectIds = {kP1, kP2};
    // This makes the pin mutual. Left empty, the pairing is still pending; set to another id, the
    // pairing is rejected.
    peer.remotePinnedDeviceId = kLocal;
    peer.localMaxIndexVclock = ProjectVectorClocks{{kP1, {{kPeer, 6}}}, {kP2, {{kPeer, 2}}}};
    return peer;
}

// The argument changes the project list alone. The clocks stay at 5 and 1 for project-1 and
// project-2, so a case that passes project-3 as well announces it without a clock.
LocalDeviceInfo localAnnouncement(QStringList projects = {kP1, kP2}) {
    return LocalDeviceInfo(LocalDeviceInfo::Fields{
        .deviceId = kLocal,
        .availableProjectIds = std::move(projects),
        .localMaxIndexVclock = ProjectVectorClocks{{kP1, {{kPeer, 5}}}, {kP2, {{kPeer, 1}}}},
    });
}

// The state a case starts from: this device and PEER pinned to each other for project-1 a day ago, both
// online and both holding project-1 and project-2, the peer ahead by one record in each.
struct EligibilityRig {
    std::shared_ptr<test::ScriptedPinStore> store = eligibilityStore();
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<AnnouncementRepository> discovery = std::make_shared<AnnouncementRepository>();
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    // Read through a callback at check time, so a case may set it after the checker exists.
    bool syncing = false;
    std::optional<QString> watched;
    // Ids passed to the not-found callback, in call order. They build up over repeated check()
    // calls on one rig.
    std::vector<QString> notFound;
    // Must stay declared below the members it is built from, since members are initialised in
    // declaration order. The callback captures this, so a rig has to stay where it was
    // constructed; a copy would still read the first rig's flag.
    SyncEligibilityChecker checker{{store, [this] { return syncing; }, peers, discovery, clock, nullptr}};

    EligibilityRig() {
        peers->peers = {mutualPeer(kPeer)};
        discovery->announcement = localAnnouncement();
        // Reads the field on each call, so a case can name the watched project after construction.
        // The empty default means that no project is being watched.
        checker.setWatchedProjectIdProvider([this] { return watched; });
    }

    // "eligible:<peer>/<project>" or the skip reason, per result.
    QStringList check() {
        QStringList outcomes;
        // The callback finishes without suspending, so the id is already recorded when the call
        // returns its task.
        const auto results = checker.checkAll([this](QString pinned) -> QCoro::Task<void> {
            notFound.push_back(pinned);
            co_return;
        });
        for (const auto& result : results) {
            // Relies on the result's rule that an eligible one carries a peer and a project and
            // any other carries a reason; the optionals are dereferenced without a test. For the
            // untouched rig this gives "eligible:PEER/project-1".
            outcomes.append(result.isEligible() ? QStringLiteral("eligible:") + result.peer()->id.value() +
                                                      QLatin1Char('/') + *result.projectId()
                                                : *result.skipReason());
        }
        // Keeps the order of the checker's results, so the expected lists compare order as well as
        // content.
        return outcomes;
    }
};

// One row of the decision table. The arrange step edits a fresh rig before the check, and expected
// holds one text per result. A tick stopped for all peers, such as by "disabled" or "no_pinned",
// still yields one entry.
struct EligibilityCase {
    const char* name;
    std::function<void(EligibilityRig&)> arrange;
    std::vector<const char*> expected;
};

// Empty because the state sits in an EligibilityRig built inside the test body, which keeps rows
// from affecting one another.
class SyncEligibilityTableTest : public ::testing::TestWithParam<EligibilityCase> {};

// The arrange step has to come before check(), as the rig starts out eligible and the row's edits
// are what turn the outcome.
TEST_P(SyncEligibilityTableTest, DecidesEachPinnedPeer) {
    test::LogCapture logs;
    EligibilityRig rig;
    GetParam().arrange(rig);
    QStringList expected;
    for (const char* outcome : GetParam().expected) {
        expected.append(QString::fromUtf8(outcome));
    }
    EXPECT_EQ(rig.check(), expected);
}

// Returns a reference into the rig's own list, so edits reach the checker. The list must not be
// empty, and the reference must not be kept across an append or clear.
Peer& thePeer(EligibilityRig& rig) {
    return rig.peers->peers.first();
}

// The first row changes nothing and proves the starting rig eligible, so a skip in a later row
// comes from that row's edits. The cooldown rows bracket the limit: 29 s is still too recent,
// while exactly 30 s already passes. Of the peer states tried, paired and syncing are reported as
// offline just like offline itself.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SyncEligibilityTableTest,
    ::testing::Values(
        EligibilityCase{"MutuallyPairedWithADeltaIsEligible", [](EligibilityRig&) {}, {"eligible:PEER/project-1"}},
        EligibilityCase{"SettingOff", [](EligibilityRig& rig) { rig.store->autoSync = false; }, {"disabled"}},
        EligibilityCase{"EngineSyncing", [](EligibilityRig& rig) { rig.syncing = true; }, {"syncing"}},
        EligibilityCase{"NoPins", [](EligibilityRig& rig) { rig.store->projectPins.clear(); }, {"no_pinned"}},
        EligibilityCase{
            "PinnedPeerNotListed", [](EligibilityRig& rig) { rig.peers->peers.clear(); }, {"peer_not_found"}},
        EligibilityCase{
            "PeerOffline", [](EligibilityRig& rig) { thePeer(rig).status = PeerStatus::offline; }, {"offline"}},
        EligibilityCase{"PeerPairedCountsOffline",
                        [](EligibilityRig& rig) { thePeer(rig).status = PeerStatus::paired; },
                        {"offline"}},
        EligibilityCase{"PeerSyncingCountsOffline",
                        [](EligibilityRig& rig) { thePeer(rig).status = PeerStatus::syncing; },
                        {"offline"}},
        EligibilityCase{"NoLocalAnnouncement",
                        [](EligibilityRig& rig) { rig.discovery->announcement.reset(); },
                        {"missing_local_device_id"}},
        EligibilityCase{"NoLocalProjects",
                        [](EligibilityRig& rig) { rig.discovery->announcement = localAnnouncement({}); },
                        {"no_project"}},
        EligibilityCase{"PinnedProjectNotHeldHere",
                        [](EligibilityRig& rig) {
                            // The peer and this device still share project-1 and project-2, yet
                            // the result is "no_project": a project pin ties the sync to its own
                            // project, with no fallback to another shared one.
                            rig.store->projectPins = {{kP3, kPeer}};
                        },
                        {"no_project"}},
        EligibilityCase{"GlobalPinPeerAnnouncesNoProjects",
                        [](EligibilityRig& rig) {
                            // Without project pins the global pin decides the peer, and the
                            // project must then come from what both sides announce.
                            rig.store->projectPins.clear();
                            rig.store->globalPin = kPeer;
                            // An empty list counts as not known yet and gives "pending_discovery".
                            // Compare the next row, where the list is filled but shares nothing
                            // and the answer is "no_project".
                            thePeer(rig).projectIds.clear();
                        },
                        {"pending_discovery"}},
        EligibilityCase{"GlobalPinNoSharedProject",
                        [](EligibilityRig& rig) {
                            rig.store->projectPins.clear();
                            rig.store->globalPin = kPeer;
                            // The peer offers project-3 alone while this device holds project-1
                            // and project-2, so the intersection is empty.
                            thePeer(rig).projectIds = {kP3};
                        },
                        {"no_project"}},
        EligibilityCase{"ProjectPinPeerAnnouncesNoProjectsYet",
                        [](EligibilityRig& rig) { thePeer(rig).projectIds.clear(); },
                        {"pending_discovery"}},
        EligibilityCase{"ProjectPinPeerLacksTheProject",
                        [](EligibilityRig& rig) { thePeer(rig).projectIds = {kP2}; },
                        {"no_project"}},
        EligibilityCase{"PinnedWithinRetentionPeerNotShowingItYet",
                        [](EligibilityRig& rig) {
                            // The pin is 45 seconds old and the peer shows no pin at all, so the
                            // checker waits for the peer to catch up. A peer that names a
                            // different device, as in the next row, is a mismatch instead.
                            rig.store->pinnedAt = kNow.subtract(std::chrono::seconds(45));
                            thePeer(rig).remotePinnedDeviceId.reset();
                        },
                        {"pending_pairing"}},
        EligibilityCase{"PeerPinsAnotherDevice",
                        [](EligibilityRig& rig) { thePeer(rig).remotePinnedDeviceId = QStringLiteral("ELSEWHERE"); },
                        {"reject_remote_pinned_mismatch"}},
        EligibilityCase{"SyncedTwentyNineSecondsAgo",
                        [](EligibilityRig& rig) { rig.store->lastSynced.insert(kP1, kNow.subtract(29s)); },
                        {"cooldown"}},
        EligibilityCase{"SyncedThirtySecondsAgo",
                        [](EligibilityRig& rig) { rig.store->lastSynced.insert(kP1, kNow.subtract(30s)); },
                        {"eligible:PEER/project-1"}},
        EligibilityCase{"SyncedThirtyOneSecondsAgo",
                        [](EligibilityRig& rig) { rig.store->lastSynced.insert(kP1, kNow.subtract(31s)); },
                        {"eligible:PEER/project-1"}},
        EligibilityCase{"ClocksConverged",
                        [](EligibilityRig& rig) {
                            // Brings the peer down to 5, equal to the local clock for project-1.
                            // The peer now has no clock for project-2, which does not matter
                            // because the pin selects project-1.
                            thePeer(rig).localMaxIndexVclock = ProjectVectorClocks{{kP1, {{kPeer, 5}}}};
                        },
                        {"no_delta"}},
        EligibilityCase{"PeerSurplusAcknowledgedAsAGap",
                        [](EligibilityRig& rig) {
                            // The peer is at 6 and this device at 5. The gap record already
                            // accepts 6 for that origin, so the surplus of one no longer counts as
                            // something to fetch.
                            rig.store->gap = VclockGapRecord{.acknowledged = {{kPeer, 6}}};
                        },
                        {"no_delta"}},
        EligibilityCase{"WatchedProjectWinsWhenBothHoldIt",
                        [](EligibilityRig& rig) {
                            rig.store->projectPins.clear();
                            rig.store->globalPin = kPeer;
                            // Both projects are shared and project-1 comes first in both lists, so
                            // the expected project-2 can only come from the watched choice.
                            rig.watched = kP2;
                        },
                        {"eligible:PEER/project-2"}},
        EligibilityCase{"WatchedProjectThePeerLacksLosesToItsFirstShared",
                        [](EligibilityRig& rig) {
                            rig.store->projectPins.clear();
                            rig.store->globalPin = kPeer;
                            rig.watched = kP3;
                            // The watched project-3 is held here but not by the peer, so it cannot
                            // be chosen.
                            rig.discovery->announcement = localAnnouncement({kP1, kP2, kP3});
                            // The peer lists project-2 first and this device lists project-1
                            // first. The expected project-2 shows that the fallback follows the
                            // peer's order.
                            thePeer(rig).projectIds = {kP2, kP1};
                        },
                        {"eligible:PEER/project-2"}},
        EligibilityCase{"TwoProjectPinsToTwoPeers",
                        [](EligibilityRig& rig) {
                            // The two pins are judged separately: the offline second peer does not
                            // keep the first from being eligible.
                            rig.store->projectPins = {{kP1, kPeer}, {kP2, kOtherPeer}};
                            Peer other = mutualPeer(kOtherPeer);
                            other.status = PeerStatus::offline;
                            rig.peers->peers.append(other);
                        },
                        {"eligible:PEER/project-1", "offline"}}),
    [](const auto& param) { return std::string(param.param.name); });

// Checks the side effects the table does not look at: the callback gets the pinned id exactly
// once, and the skip is logged once with its reason.
TEST(SyncEligibilityCheckerTest, APinnedPeerNotListedIsReportedWithoutWaiting) {
    test::LogCapture logs;
    EligibilityRig rig;
    rig.peers->peers.clear();
    EXPECT_EQ(rig.check(), QStringList{QStringLiteral("peer_not_found")});
    EXPECT_EQ(rig.notFound, std::vector<QString>{kPeer});
    EXPECT_FALSE(rig.checker.anyPeerVisible());
    const auto skipped = logs.withMessage(QStringLiteral("Auto-sync skipped: peer not found"));
    // Stops here on a wrong count, since the next line indexes the first entry.
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].data, (Json{{"reason", "peer_not_found"}, {"pinnedDeviceId", "PEER"}}));
}

// Runs four checks on one rig. Before the second and third, the previous obstacle is removed,
// because a check that stops earlier would never reach the message under test.
TEST(SyncEligibilityCheckerTest, TheSkipsAreLoggedWithTheirData) {
    test::LogCapture logs;
    EligibilityRig rig;
    thePeer(rig).status = PeerStatus::paired;
    rig.check();
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pinned device offline, skipping tick"))[0].data,
              (Json{{"pinnedDeviceId", "PEER"}, {"status", "PeerStatus.paired"}}));

    thePeer(rig).status = PeerStatus::online;
    // 29.5 seconds is logged as 29: the elapsed time is cut to whole seconds, not rounded up to
    // the 30 at which a sync would be allowed.
    rig.store->lastSynced.insert(kP1, kNow.subtract(29500ms));
    rig.check();
    EXPECT_EQ(logs.withMessage(QStringLiteral("Last sync too recent, skipping tick"))[0].data,
              (Json{{"elapsedSeconds", 29}}));

    // The cooldown has to be lifted first, or the check would end there and not compare the
    // clocks.
    rig.store->lastSynced.clear();
    thePeer(rig).localMaxIndexVclock = ProjectVectorClocks{{kP1, {{kPeer, 5}}}};
    rig.check();
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("Auto-sync skipped: no changelog delta (peer already converged)"))[0].data,
        (Json{{"reason", "no_delta"}, {"peerId", "PEER"}, {"projectId", "project-1"}}));

    // The clocks are left converged. The disabled setting still gives the outcome, so it is tested
    // ahead of the clock comparison.
    rig.store->autoSync = false;
    rig.check();
    // The logged reason is "auto_sync_disabled", whereas the skip reason in the result is
    // "disabled". The two texts are separate and must be changed separately.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Auto-sync skipped: auto-sync disabled"))[0].data,
              (Json{{"reason", "auto_sync_disabled"}}));
}

// Needs no checkAll() first; the answer follows the current peer list, before and after it is
// emptied.
TEST(SyncEligibilityCheckerTest, AnyPeerVisibleReadsThePeerList) {
    EligibilityRig rig;
    EXPECT_TRUE(rig.checker.anyPeerVisible());
    rig.peers->peers.clear();
    EXPECT_FALSE(rig.checker.anyPeerVisible());
}

// Arguments and expected answer for one comparison. An empty optional means that no clock is
// known, which is a different input from a clock with no origins.
struct ClockCase {
    const char* name;
    std::optional<Origins> local;
    std::optional<Origins> peer;
    std::optional<Origins> acknowledged;
    bool converged;
};

class VclocksConvergedTest : public ::testing::TestWithParam<ClockCase> {};

// The function is static, so no store, peer list or clock is needed.
TEST_P(VclocksConvergedTest, Decides) {
    EXPECT_EQ(SyncEligibilityChecker::vclocksConverged(GetParam().local, GetParam().peer, GetParam().acknowledged),
              GetParam().converged);
}

const QString kA = QStringLiteral("A");
const QString kB = QStringLiteral("B");

// Converged means that neither side has anything the other still needs. A peer surplus is forgiven
// where the acknowledged index reaches it: local 5, peer 6 passes with 6 or 9 acknowledged but not
// with 5. An origin missing locally works the same way, B at 2 being covered by 2. A local
// surplus, 7 against 6 or an origin the peer lacks, also counts as a difference. An empty local
// clock or an absent peer clock is not converged.
INSTANTIATE_TEST_SUITE_P(
    Table, VclocksConvergedTest,
    ::testing::Values(
        ClockCase{"Equal", Origins{{kA, 5}, {kB, 3}}, Origins{{kA, 5}, {kB, 3}}, std::nullopt, true},
        ClockCase{"PeerAhead", Origins{{kA, 5}}, Origins{{kA, 6}}, std::nullopt, false},
        ClockCase{"PeerAheadAcknowledged", Origins{{kA, 5}}, Origins{{kA, 6}}, Origins{{kA, 6}}, true},
        ClockCase{"PeerAheadAcknowledgedBeyond", Origins{{kA, 5}}, Origins{{kA, 6}}, Origins{{kA, 9}}, true},
        ClockCase{"PeerAheadAcknowledgedShort", Origins{{kA, 5}}, Origins{{kA, 6}}, Origins{{kA, 5}}, false},
        ClockCase{"LocalAhead", Origins{{kA, 7}}, Origins{{kA, 6}}, std::nullopt, false},
        ClockCase{"LocalHasAnOriginThePeerLacks", Origins{{kA, 5}, {kB, 3}}, Origins{{kA, 5}}, std::nullopt, false},
        ClockCase{"PeerHasAnOriginAcknowledged", Origins{{kA, 5}}, Origins{{kA, 5}, {kB, 2}}, Origins{{kB, 2}}, true},
        ClockCase{"EmptyLocal", Origins{}, Origins{{kA, 5}}, std::nullopt, false},
        ClockCase{"AbsentPeer", Origins{{kA, 5}}, std::nullopt, std::nullopt, false}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace tovrin
