// The mutual-pairing rules as one table, the log form of a decision, and the stale-pin detector.

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/stale_pin_detector.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kGateLocal = QStringLiteral("local-device-01");
const QString kGatePeer = QStringLiteral("peer-device-01");
const QString kGateProject = QStringLiteral("project-01");
// A fixed instant; the pin and announcement ages below are subtracted from it, so no result
// depends on the real clock.
const DateTime kGateNow = DateTime::utc(2026, 3, 5, 10);

// Online, sharing the project and announcing this device as its pin.
Peer mutualPeer() {
    Peer peer;
    peer.id = DeviceId(kGatePeer);
    peer.status = PeerStatus::online;
    peer.projectIds = {kGateProject};
    peer.remotePinnedDevicesByProject = ProjectPins{{kGateProject, kGateLocal}};
    peer.projectManifestConsistent = true;
    return peer;
}

// One row of the rule table: a change to an otherwise fully matching peer, the local state, and
// the decision expected from them.
struct GateCase {
    const char* name;
    // Left empty when the matching peer is used as it is; the loop checks for that, because
    // calling an empty std::function throws.
    std::function<void(Peer&)> peerChange;
    // Age of the local pin relative to kGateNow. A negative value puts the pin time in the future.
    std::optional<std::chrono::seconds> pinnedAgo; // none: never pinned
    std::optional<QString> pinnedPeer = kGatePeer;
    std::optional<QString> localId = kGateLocal;
    // Says that some other peer already confirms this device as its pin, which takes the soft
    // grace away from this one.
    bool otherConfirmedMutualPeer = false;
    SyncPairingGateReason expected;
    // Checked apart from the reason, as is pending: a decision can forbid syncing now and still
    // say that pairing may yet complete.
    bool syncNow;
    bool pending;
};

// Each row breaks one or a few conditions of a peer that would otherwise be accepted, so the
// expected reason also shows which rule comes first. Offline, for example, wins over a pin that
// matches on both sides.
TEST(SyncPairingGateEvaluatorTest, DecidesEveryOutcomeByTheFirstRuleThatMatches) {
    const auto pinsAnother = [](Peer& p) {
        p.remotePinnedDevicesByProject = ProjectPins{{kGateProject, QStringLiteral("someone-else-01")}};
    };
    // Removes the peer's pin information altogether, which is a different state from the peer
    // confirming that it pins nobody; the last row covers that one.
    const auto pinsNothing = [](Peer& p) { p.remotePinnedDevicesByProject.reset(); };
    // With a peer that does not pin this device, the outcome follows the age of the local pin: 10
    // s gives soft grace, 45 s gives retention and 90 s gives a mismatch.
    const std::vector<GateCase> cases{
        {"peer pins this device: mutual",
         {},
         3600s,
         kGatePeer,
         kGateLocal,
         false,
         SyncPairingGateReason::readyMutual,
         true,
         false},
        {"peer pins another, pinned 10 s ago: soft grace", pinsAnother, 10s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::readySoftGrace, true, false},
        {"same, but another peer confirms this device, peer announced after the pin: mismatch",
         [&](Peer& p) {
             pinsAnother(p);
             // Announced 5 s ago, after the pin made 10 s ago, so the peer's other choice is
             // current and counts as a real mismatch.
             p.lastAnnouncedAt = kGateNow.subtract(5s);
         },
         10s, kGatePeer, kGateLocal, true, SyncPairingGateReason::rejectRemotePinnedMismatch, false, false},
        {"same, announcement not newer than the pin (stale hint): retention",
         [&](Peer& p) {
             pinsAnother(p);
             // Announced 20 s ago, before the pin made 10 s ago, so the peer may not have reacted
             // yet and the pairing stays pending instead of being rejected.
             p.lastAnnouncedAt = kGateNow.subtract(20s);
         },
         10s, kGatePeer, kGateLocal, true, SyncPairingGateReason::pendingRetention, false, true},
        {"pinned 45 s ago, peer pins nothing: retention", pinsNothing, 45s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::pendingRetention, false, true},
        {"pinned 90 s ago, peer pins nothing: mismatch", pinsNothing, 90s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::rejectRemotePinnedMismatch, false, false},
        {"offline wins over a full match", [](Peer& p) { p.status = PeerStatus::offline; }, 3600s, kGatePeer,
         kGateLocal, false, SyncPairingGateReason::rejectOffline, false, false},
        {"error status is offline", [](Peer& p) { p.status = PeerStatus::error; }, 3600s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::rejectOffline, false, false},
        {"syncing counts as online", [](Peer& p) { p.status = PeerStatus::syncing; }, 3600s, kGatePeer, kGateLocal,
         false, SyncPairingGateReason::readyMutual, true, false},
        {"no projects announced: discovery pending", [](Peer& p) { p.projectIds.clear(); }, 3600s, kGatePeer,
         kGateLocal, false, SyncPairingGateReason::pendingDiscovery, false, true},
        {"inconsistent manifest without the project: discovery pending",
         [](Peer& p) {
             p.projectIds = {QStringLiteral("other-project")};
             // An inconsistent manifest means that the project list cannot prove the project
             // missing, so the result is pending; the next row has the same list with a consistent
             // manifest and is rejected.
             p.projectManifestConsistent = false;
         },
         3600s, kGatePeer, kGateLocal, false, SyncPairingGateReason::pendingDiscovery, false, true},
        {"other projects, consistent manifest: missing project",
         [](Peer& p) { p.projectIds = {QStringLiteral("other-project")}; }, 3600s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::rejectMissingProject, false, false},
        {"pinned another peer here",
         {},
         3600s,
         QStringLiteral("third-device-1"),
         kGateLocal,
         false,
         SyncPairingGateReason::rejectNotPinnedPeer,
         false,
         false},
        {"nothing pinned here",
         {},
         std::nullopt,
         std::nullopt,
         kGateLocal,
         false,
         SyncPairingGateReason::rejectNotPinnedPeer,
         false,
         false},
        {"own id unknown",
         {},
         3600s,
         kGatePeer,
         std::nullopt,
         false,
         SyncPairingGateReason::rejectMissingLocalDeviceId,
         false,
         false},
        {"pin time ahead of the clock counts as just pinned", pinsAnother, -30s, kGatePeer, kGateLocal, false,
         SyncPairingGateReason::readySoftGrace, true, false},
        {"peer confirmed it pins nobody: no soft grace",
         [&](Peer& p) {
             pinsNothing(p);
             // The pin is only 10 s old, which would normally give soft grace, but an explicit
             // "pins nobody" lowers the result to retention.
             p.remotePinConfirmedNullByProject = QMap<QString, bool>{{kGateProject, true}};
         },
         10s, kGatePeer, kGateLocal, false, SyncPairingGateReason::pendingRetention, false, true},
    };
    for (const GateCase& c : cases) {
        // Built afresh for each row, so one row's change cannot leak into the next.
        Peer peer = mutualPeer();
        if (c.peerChange) {
            c.peerChange(peer);
        }
        // A row without an age passes no pin time at all, which is not the same as a very old pin.
        const std::optional<DateTime> pinnedAt =
            c.pinnedAgo ? std::optional<DateTime>(kGateNow.subtract(*c.pinnedAgo)) : std::nullopt;
        const SyncPairingGateDecision d = SyncPairingGateEvaluator::evaluateForProject(
            pinnedAt, c.localId, kGateNow, c.pinnedPeer, peer, kGateProject, c.otherConfirmedMutualPeer);
        EXPECT_EQ(d.reason, c.expected) << c.name << ": " << toString(d.reason).toStdString();
        EXPECT_EQ(d.syncNowAllowed, c.syncNow) << c.name;
        EXPECT_EQ(d.pairingPending, c.pending) << c.name;
    }
}

// Code that reads the log relies on the names and order of these fields, so adding, renaming or
// moving one has to be matched here.
TEST(SyncPairingGateEvaluatorTest, LogDataKeepsItsKeyOrderAndShowsSoftGraceOnlyWhenTheBasicsHold) {
    Peer peer = mutualPeer();
    peer.announcementEpoch = 7;
    peer.lastAnnouncedAt = DateTime::utc(2026, 3, 5, 9, 59);
    // Pinned 100 s ago, past the grace and retention ages in the table above, yet ready because
    // the peer's own pin matches.
    const SyncPairingGateDecision ready = SyncPairingGateEvaluator::evaluateForProject(
        kGateNow.subtract(100s), kGateLocal, kGateNow, kGatePeer, peer, kGateProject);
    const Json data = SyncPairingGateDecisionLogData::toLogData(ready, peer);
    std::vector<std::string> keys;
    // Reads the keys in iteration order, so the check holds only while Json keeps insertion order
    // instead of sorting its keys.
    for (auto it = data.begin(); it != data.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "gateReason", "gateHasProject", "gateIsOnline", "gatePairedIdPresent", "gatePinnedPeerMatch",
                        "gateLocalDeviceIdPresent", "gateRemotePinnedMatch", "gateStaleRemotePinnedHint",
                        "gateSoftMutualAllowed", "gateSyncNowAllowed", "gatePairingPending", "discoveryProjectIdsCount",
                        "discoveryAnnouncementEpoch", "discoveryLastAnnouncedAt", "discoveryManifestHashPresent",
                        "discoveryManifestConsistent"}));
    EXPECT_EQ(data["gateReason"], "readyMutual");
    EXPECT_EQ(data["discoveryAnnouncementEpoch"], 7);
    EXPECT_EQ(data["discoveryLastAnnouncedAt"], "2026-03-05T09:59:00.000Z");

    // Going offline breaks one of the basic conditions; the soft-grace field is then left out
    // altogether instead of being written as false.
    peer.status = PeerStatus::offline;
    const SyncPairingGateDecision offline = SyncPairingGateEvaluator::evaluateForProject(
        kGateNow.subtract(100s), kGateLocal, kGateNow, kGatePeer, peer, kGateProject);
    EXPECT_FALSE(SyncPairingGateDecisionLogData::toLogData(offline, peer).contains("gateSoftMutualAllowed"));
}

// ---- stale pins ----

class StalePinDetectorTest : public ::testing::Test {
protected:
    // Winds the clock back, pins, and restores it, so the storage stamps the pin with a past time
    // through its normal path.
    void pinAgo(std::chrono::seconds ago) {
        clock->current = FakeHybridClockStart.subtract(ago);
        test::await(storage->pinDeviceForProject(kGateProject, kGatePeer));
        clock->current = FakeHybridClockStart;
    }

    const DateTime FakeHybridClockStart = test::FakeHybridClock::kStart;
    test::LogCapture logs;
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    // Storage and detector share this one clock, so the pin's age follows from whatever the test
    // sets as current. The clock is declared first because both are built from it.
    std::shared_ptr<PinnedDeviceStorage> storage = test::inMemoryPinnedDeviceStorage(clock);
    StalePinDetector detector{storage, clock};
};

// At 20 minutes the pin is past its grace, so only the number of misses counts: four return false
// and the fifth returns true.
TEST_F(StalePinDetectorTest, TheFifthMissTwentyMinutesAfterPinningUnpins) {
    pinAgo(20min);
    for (int miss = 1; miss < 5; ++miss) {
        EXPECT_FALSE(test::await(detector.recordNotFound(kGatePeer, true))) << miss;
    }
    EXPECT_TRUE(test::await(detector.recordNotFound(kGatePeer, true)));
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kGateProject), std::nullopt);
    // The global pin must be gone as well, or the lost device would still be offered as the
    // fallback.
    EXPECT_EQ(storage->getPinnedDeviceId(), std::nullopt);
    // The count starts again from zero after unpinning, so a later pin of the same peer does not
    // inherit old misses.
    EXPECT_EQ(detector.consecutiveNotFound(kGatePeer), 0);
}

// Seven misses exceed the limit of five, but a young pin is protected from removal. The misses are
// still remembered, so one more is enough once the grace is over.
TEST_F(StalePinDetectorTest, FiveMinutesAfterPinningTheFirstMissAfterTheGraceUnpins) {
    pinAgo(5min);
    for (int miss = 1; miss <= 7; ++miss) {
        EXPECT_FALSE(test::await(detector.recordNotFound(kGatePeer, true))) << miss;
    }
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kGateProject), kGatePeer);
    // The pin was made 5 minutes before the start, so it is now 10 minutes and 1 second old.
    clock->current = FakeHybridClockStart.add(5min + 1s);
    EXPECT_TRUE(test::await(detector.recordNotFound(kGatePeer, true)));
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kGateProject), std::nullopt);
}

// Seeing no peers at all says nothing about this one. Eight such misses, more than the limit of
// five, leave both the count and the pin untouched, and each is logged as withheld.
TEST_F(StalePinDetectorTest, MissesWithNoPeerVisibleNeverCount) {
    pinAgo(20min);
    for (int miss = 0; miss < 8; ++miss) {
        EXPECT_FALSE(test::await(detector.recordNotFound(kGatePeer, false)));
    }
    EXPECT_EQ(detector.consecutiveNotFound(kGatePeer), 0);
    EXPECT_EQ(storage->getPinnedDeviceIdForProject(kGateProject), kGatePeer);
    EXPECT_EQ(logs.withMessage(QStringLiteral("peer_not_found withheld — no peers visible at all (local network "
                                              "problem, not a stale pin)"))
                  .size(),
              8);
}

} // namespace
} // namespace tovrin
