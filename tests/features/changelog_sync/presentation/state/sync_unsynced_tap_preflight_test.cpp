// The choice the sync-now tap makes before dialling: which peer, or which one reason to tell the user, and
// when a refusal is worth a rediscovery.

#include "core/util/json.h"
#include "features/changelog_sync/presentation/state/sync_unsynced_tap_preflight.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Checks how a tap is turned into either a peer to sync with or a single refusal. The peers given
// to evaluate() are each judged for the project, the judgements are tallied by reason name, and
// the tap is allowed when the pinned peer is ready; otherwise the highest-ranked reason supplies
// the message and failure reason. The helpers build a peer that would pass if it were the pinned
// one, so each case spoils just the property it is about. Ranking, recovery, cooldown and the
// written breakdown are also checked on their own.
const QString kTapProject = QStringLiteral("project-1");
const QString kTapLocal = QStringLiteral("device-local");
const QString kTapPinned = QStringLiteral("peer-m");
const DateTime kTapNow = DateTime::utc(2026, 12, 17, 12, 0, 0);
// Long enough ago that no grace applies.
const DateTime kTapPinnedAt = DateTime::utc(2026, 12, 17, 11, 0, 0);

// Online, announcing the project and pinning this device for it.
Peer tapPeer(const QString& id) {
    Peer peer = test::PeerSeed{id, QStringLiteral("Bench ") + id, QStringLiteral("u")};
    peer.status = PeerStatus::online;
    peer.projectIds = {kTapProject};
    // The pin goes from the project to this device's id. Together with the local pin on the peer
    // it makes the pairing mutual, which is what readyMutual needs.
    peer.remotePinnedDevicesByProject = ProjectPins{{kTapProject, kTapLocal}};
    return peer;
}

Peer tapOffline(const QString& id) {
    Peer peer = tapPeer(id);
    peer.status = PeerStatus::offline;
    return peer;
}

// Holds the local device, the project and both times fixed, so a result depends only on the peers
// and on the pinned id. Passing nullopt means that this device has pinned nobody.
UnsyncedTapPreflightResult tapEvaluate(const QList<Peer>& peers, const std::optional<QString>& pinned = kTapPinned) {
    return SyncUnsyncedTapPreflight::evaluate(kTapPinnedAt, kTapLocal, kTapNow, pinned, peers, kTapProject);
}

TEST(SyncUnsyncedTapPreflightTest, RefusalsRankFromWhatTheUserCanMendToWhatNeverRefuses) {
    const std::vector<SyncPairingGateReason> ranked{
        SyncPairingGateReason::rejectNotPinnedPeer,  SyncPairingGateReason::rejectRemotePinnedMismatch,
        SyncPairingGateReason::rejectMissingProject, SyncPairingGateReason::pendingDiscovery,
        SyncPairingGateReason::rejectOffline,        SyncPairingGateReason::rejectMissingLocalDeviceId,
        SyncPairingGateReason::pendingRetention,     SyncPairingGateReason::pendingGrace,
        SyncPairingGateReason::readyMutual,          SyncPairingGateReason::readySoftGrace};
    // One peer per reason, their ids in the opposite order of the ranks: the rank decides, not the peer.
    std::map<QString, SyncPairingGateDecision> decisions;
    // Ids are zero-padded to two digits so that the map sorts them by number. Rank 0 sits under
    // peer-10 and rank 9 under peer-01, so taking the first map entry would give the worst rank
    // and fail at once.
    for (size_t i = 0; i < ranked.size(); ++i) {
        SyncPairingGateDecision decision;
        decision.reason = ranked[i];
        decisions.emplace(QStringLiteral("peer-%1").arg(ranked.size() - i, 2, 10, QLatin1Char('0')), decision);
    }
    for (size_t i = 0; i < ranked.size(); ++i) {
        const std::optional<SyncPairingGateReason> primary =
            SyncUnsyncedTapPreflight::selectPrimaryRejectedReason(decisions);
        // Stops the test here, since the next line dereferences the optional.
        ASSERT_TRUE(primary.has_value());
        EXPECT_EQ(*primary, ranked[i]) << "rank " << i << " got " << syncPairingGateReasonName(*primary).toStdString();
        EXPECT_EQ(SyncUnsyncedTapPreflight::reasonPriority(ranked[i]), static_cast<int>(i));
        // Removing the winner makes the next rank the best one left, so ten rounds check the whole
        // order and leave the map empty for the last check.
        std::erase_if(decisions, [&](const auto& entry) { return entry.second.reason == *primary; });
    }
    EXPECT_FALSE(SyncUnsyncedTapPreflight::selectPrimaryRejectedReason(decisions).has_value());
}

TEST(SyncUnsyncedTapPreflightTest, OnlyRefusalsThatFreshAnnouncementsMayMendStartARediscovery) {
    // Reasons are passed by name because some, such as noPeersWithProject and startSyncException,
    // are not among the ranked gate reasons. An empty name must not start a recovery either.
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("rejectNotPinnedPeer"), true}, {QStringLiteral("rejectRemotePinnedMismatch"), true},
        {QStringLiteral("pendingRetention"), true},    {QStringLiteral("pendingGrace"), true},
        {QStringLiteral("rejectOffline"), false},      {QStringLiteral("rejectMissingProject"), false},
        {QStringLiteral("pendingDiscovery"), false},   {QStringLiteral("rejectMissingLocalDeviceId"), false},
        {QStringLiteral("noPeersWithProject"), false}, {QStringLiteral("startSyncException"), false},
        {QStringLiteral("readyMutual"), false},        {QString(), false}};
    for (const auto& [reason, recovers] : cases) {
        EXPECT_EQ(SyncUnsyncedTapPreflight::shouldTriggerRecovery(reason), recovers) << reason.toStdString();
    }
}

TEST(SyncUnsyncedTapPreflightTest, TheCooldownLeftIsWholeSecondsRoundedTowardZeroWithinZeroToEight) {
    // The cooldown is 8000 ms and the rest is cut to whole seconds: 2999 ms leaves 5001, so 5,
    // while 3001 ms leaves 4999, so 4. A negative elapsed time, as after a clock set back, would
    // leave 13 s and is capped at 8.
    const std::vector<std::pair<std::chrono::milliseconds, qint64>> cases{
        {0ms, 8}, {1ms, 7}, {2999ms, 5}, {3000ms, 5}, {3001ms, 4}, {7999ms, 0}, {8000ms, 0}, {-5000ms, 8}};
    for (const auto& [elapsed, left] : cases) {
        EXPECT_EQ(SyncUnsyncedTapPreflight::cooldownRemainingSeconds(elapsed), left) << elapsed.count() << " ms";
    }
}

TEST(SyncUnsyncedTapPreflightTest, NoPeersIsRefusedAsNoOnlinePeer) {
    const UnsyncedTapPreflightResult result = tapEvaluate({});
    EXPECT_FALSE(result.allowed);
    EXPECT_EQ(result.message, QStringLiteral("No online peers were found for this project"));
    EXPECT_EQ(result.failureReason, SyncFailureReason::peerOffline);
    EXPECT_EQ(result.reasonName, QStringLiteral("noPeersWithProject"));
    // The tally holds one entry although no peer was judged, so here its sum is not the number of
    // peers.
    EXPECT_EQ(result.breakdown, (GateReasonBreakdown{{QStringLiteral("noPeersWithProject"), 1}}));
}

TEST(SyncUnsyncedTapPreflightTest, ThePinnedPeerIsChosenAmongOthersAndAPeerListedTwiceCountsByItsLaterEntry) {
    // Same id as the offline entry in the list but with an address of its own, so the result shows
    // which of the two entries was used.
    Peer laterPinned = tapPeer(kTapPinned);
    laterPinned.ipAddress = QStringLiteral("10.77.0.9");
    // Four entries with three ids. The later online entry replaces the offline one, so the tally
    // below adds up to three and has no rejectOffline.
    const UnsyncedTapPreflightResult result = tapEvaluate(
        {tapPeer(QStringLiteral("peer-a")), tapOffline(kTapPinned), tapPeer(QStringLiteral("peer-z")), laterPinned});
    ASSERT_TRUE(result.allowed);
    ASSERT_TRUE(result.peer.has_value());
    EXPECT_EQ(result.peer->id.value(), kTapPinned);
    EXPECT_EQ(result.peer->ipAddress, QStringLiteral("10.77.0.9")) << "synced with the entry judged";
    EXPECT_EQ(result.reasonName, QStringLiteral("readyMutual"));
    EXPECT_EQ(result.breakdown,
              (GateReasonBreakdown{{QStringLiteral("readyMutual"), 1}, {QStringLiteral("rejectNotPinnedPeer"), 2}}));
    EXPECT_FALSE(result.message.has_value());
}

TEST(SyncUnsyncedTapPreflightTest, EveryPeerRefusedGivesTheFeedbackOfThePrimaryReason) {
    struct Case {
        const char* label;
        QList<Peer> peers;
        std::optional<QString> pinned;
        QString reasonName;
        SyncFailureReason failureReason;
        QString message;
    };
    // This peer is also not the pinned one, yet it is expected to count as missing the project.
    // The project is thus judged before the pin; the other way round, rejectNotPinnedPeer would
    // outrank it and change that case's result.
    Peer noProject = tapPeer(QStringLiteral("peer-b"));
    noProject.projectIds = {QStringLiteral("another")};
    // Pinned here but pinning another device in return, so only the remote half of the pairing
    // fails.
    Peer pinsAnother = tapPeer(kTapPinned);
    pinsAnother.remotePinnedDevicesByProject = ProjectPins{{kTapProject, QStringLiteral("someone-else")}};
    const std::vector<Case> cases{
        {"offline and not pinned",
         {tapOffline(kTapPinned), tapPeer(QStringLiteral("peer-b"))},
         kTapPinned,
         QStringLiteral("rejectNotPinnedPeer"),
         SyncFailureReason::notPaired,
         QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first.")},
        {"offline and without the project",
         {tapOffline(kTapPinned), noProject},
         kTapPinned,
         QStringLiteral("rejectMissingProject"),
         SyncFailureReason::noSharedProject,
         QStringLiteral("Peer has not announced this project yet. Ask the peer to open the same project and retry.")},
        {"only offline",
         {tapOffline(kTapPinned)},
         kTapPinned,
         QStringLiteral("rejectOffline"),
         SyncFailureReason::peerOffline,
         QStringLiteral("Peer is offline. Bring the peer online and retry.")},
        {"pinned to someone else, beside a peer not pinned",
         {pinsAnother, tapPeer(QStringLiteral("peer-c"))},
         kTapPinned,
         QStringLiteral("rejectNotPinnedPeer"),
         SyncFailureReason::notPaired,
         QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first.")},
        {"pinned to someone else, alone",
         {pinsAnother},
         kTapPinned,
         QStringLiteral("rejectRemotePinnedMismatch"),
         SyncFailureReason::notPaired,
         QStringLiteral(
             "Peer is currently pinned to another device. Re-open Synced devices on both sides and pair again.")},
        {"nothing pinned here",
         {tapPeer(QStringLiteral("peer-b")), tapPeer(QStringLiteral("peer-a"))},
         std::nullopt,
         QStringLiteral("rejectNotPinnedPeer"),
         SyncFailureReason::notPaired,
         QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first.")},
    };
    for (const Case& c : cases) {
        const UnsyncedTapPreflightResult result = tapEvaluate(c.peers, c.pinned);
        EXPECT_FALSE(result.allowed) << c.label;
        EXPECT_FALSE(result.peer.has_value()) << c.label;
        EXPECT_EQ(result.reasonName, c.reasonName) << c.label;
        EXPECT_EQ(result.failureReason, c.failureReason) << c.label;
        EXPECT_EQ(result.message, c.message) << c.label;
        // Each peer is refused for exactly one reason, and no case lists an id twice, so the
        // counts must add up to the number of peers. A peer dropped or counted under two reasons
        // shows here.
        int counted = 0;
        for (const auto& [name, count] : result.breakdown) {
            counted += count;
        }
        EXPECT_EQ(counted, c.peers.size()) << c.label;
    }
}

TEST(SyncUnsyncedTapPreflightTest, TheBreakdownIsWrittenAsAnObjectByReasonName) {
    const GateReasonBreakdown breakdown{{QStringLiteral("rejectOffline"), 2}, {QStringLiteral("pendingGrace"), 1}};
    // The keys come out in name order, although the breakdown above lists rejectOffline first, so
    // the text can be compared as a whole.
    EXPECT_EQ(SyncUnsyncedTapPreflight::breakdownJson(breakdown).dump(), R"({"pendingGrace":1,"rejectOffline":2})");
    // With nothing counted the result is still an object, not null.
    EXPECT_EQ(SyncUnsyncedTapPreflight::breakdownJson({}).dump(), "{}");
}

} // namespace
} // namespace tovrin
