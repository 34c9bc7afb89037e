// The server's per-client session records and the counts they write when a session completes.

#include "core/domain/services/sync/pinned_device_storage.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Drives one tracker through a client's session and checks the outcome in two places: the live
// record, read through the tracker's index operator, and the counts left in the pin storage. A
// session opens with initClient, gathers applied counts while it runs, and ends by completion,
// which writes to storage, or by being forgotten, which here leaves the peer count unwritten.
const QString kTrackClient = QStringLiteral("client-7");
const QString kTrackPeer = QStringLiteral("peer-device-01");
const QString kTrackProject = QStringLiteral("project-01");

class SyncClientStateTrackerTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> storage = test::inMemoryPinnedDeviceStorage(clock);
    // Must stay below storage and clock: members are initialised in declaration order, and the
    // tracker is built from both.
    SyncClientStateTracker tracker{storage, clock};
};

TEST_F(SyncClientStateTrackerTest, CompletionWritesThePeersCountAndWhatItAppliedPlusTheOwnCount) {
    tracker.initClient(kTrackClient, kTrackPeer, 512, 512, kTrackProject);
    tracker.authorize(kTrackClient);
    tracker.addServerApplied(kTrackClient, 120);
    tracker.addClientApplied(kTrackClient, 40);
    tracker.setOwnChangelogCount(kTrackClient, 300);

    // The result is the 120 records the server applied, not a count that goes to storage.
    EXPECT_EQ(test::await(tracker.completeClient(kTrackClient)), 120);
    EXPECT_EQ(storage->getSyncedPeerCount(kTrackProject, kTrackPeer), 512);
    // 300 own records plus the 40 the client applied give 340.
    EXPECT_EQ(storage->getOwnSyncedCount(kTrackProject, kTrackPeer), 340);
    EXPECT_FALSE(tracker.isAuthorized(kTrackClient));

    // A second completion finds nothing; a late own count changes nothing.
    EXPECT_EQ(test::await(tracker.completeClient(kTrackClient)), std::nullopt);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Cannot complete sync client state: state missing")).size(), 1);
    // The record is already gone, so this must not bring back an entry for the client.
    tracker.setOwnChangelogCount(kTrackClient, 1);
    EXPECT_FALSE(tracker[kTrackClient]);
}

TEST_F(SyncClientStateTrackerTest, ASecondRequestReplacesTheStateAndZeroesTheCounters) {
    tracker.initClient(kTrackClient, kTrackPeer, 5, 5, kTrackProject);
    tracker.addServerApplied(kTrackClient, 3);
    tracker.initClient(kTrackClient, kTrackPeer, 9, std::nullopt, kTrackProject);
    ASSERT_TRUE(tracker[kTrackClient]);
    EXPECT_EQ(tracker[kTrackClient]->serverAppliedFromClient, 0);
    // The fourth argument was empty this time, so the 9 can only come from the third.
    EXPECT_EQ(tracker[kTrackClient]->peerNegotiationCount, 9);
}

TEST_F(SyncClientStateTrackerTest, AForgottenClientLosesStateAndAuthorisationAndForgettingTwiceIsHarmless) {
    tracker.initClient(kTrackClient, kTrackPeer, 5, 5, kTrackProject);
    tracker.authorize(kTrackClient);
    tracker.forgetClient(kTrackClient);
    tracker.forgetClient(kTrackClient);
    EXPECT_FALSE(tracker[kTrackClient]);
    EXPECT_FALSE(tracker.isAuthorized(kTrackClient));
    // The 5 given to initClient lived only in the record, so dropping the client before completion
    // leaves no stored count.
    EXPECT_EQ(storage->getSyncedPeerCount(kTrackProject, kTrackPeer), std::nullopt);
}

} // namespace
} // namespace tovrin
