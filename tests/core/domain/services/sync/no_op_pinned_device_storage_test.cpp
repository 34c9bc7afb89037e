// The inert pinned-device store holds nothing, whatever is written to it.

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class NoOpPinnedDeviceStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    // Built from the clock, so the clock has to stay declared above it: members are initialised in
    // order of declaration.
    NoOpPinnedDeviceStorage store{clock};
    const QString project = QStringLiteral("p1");
    const QString peer = QStringLiteral("peer-1");
};

// Writes first and reads afterwards with the same project and peer, so a value that was kept under
// either key would be found.
TEST_F(NoOpPinnedDeviceStorageTest, WritesCompleteAndNothingIsReadBack) {
    const DateTime at = clock->now();
    // Each write is awaited, which shows that callers waiting on this store are not left hanging.
    test::await(store.pinDevice(peer));
    test::await(store.pinDeviceForProject(project, peer));
    // False is written because the fixed answer below is true; writing true would not show that
    // the value is dropped.
    test::await(store.setAutoSyncEnabled(false));
    test::await(store.setLastSyncedAt(project, at));
    test::await(store.setPeerLastSyncedAt(project, peer, at));
    test::await(store.setOwnSyncedCount(project, peer, 7));
    test::await(store.setSyncedPeerCount(project, peer, 7));
    test::await(store.setLastAppliedHash(project, peer, QStringLiteral("hash")));
    test::await(store.setPeerLastContactAt(project, peer, at));
    test::await(store.refreshPinGraceTimestamp());

    // The getters answer directly, without waiting, and "nothing stored" is an empty optional or
    // an empty map, not an error.
    EXPECT_EQ(store.getPinnedDeviceId(), std::nullopt);
    EXPECT_EQ(store.getPinnedDeviceIdForProject(project), std::nullopt);
    EXPECT_TRUE(store.getAllPinnedDevicesByProject().isEmpty());
    EXPECT_EQ(store.lastPinnedAt(), std::nullopt);
    EXPECT_EQ(store.localPinSetAtForProject(project), std::nullopt);
    EXPECT_TRUE(store.isAutoSyncEnabled());
    EXPECT_EQ(store.getLastSyncedAt(project), std::nullopt);
    EXPECT_EQ(store.getPeerOrProjectBaseline(project, peer), std::nullopt);
    EXPECT_EQ(store.getOwnSyncedCount(project, peer), std::nullopt);
    EXPECT_EQ(store.getSyncedPeerCount(project, peer), std::nullopt);
    EXPECT_EQ(store.getLastAppliedHash(project, peer), std::nullopt);
    EXPECT_EQ(store.getPeerLastContactAt(project, peer), std::nullopt);
    EXPECT_FALSE(store.getPeerOrProjectBaselineCursor(project, peer).has_value());
    EXPECT_FALSE(store.getVclockGap(project, peer).has_value());
}

TEST_F(NoOpPinnedDeviceStorageTest, ABaselineAskedForIsNowAndIsNotKept) {
    // The caller still gets a usable time, the current one of the clock passed in. The lookup
    // after it finds nothing, so despite the method's name a later call cannot rely on an earlier
    // baseline.
    const DateTime first = test::await(store.getOrCreateSyncBaseline(project, peer));
    EXPECT_EQ(first, clock->now());
    EXPECT_EQ(store.getPeerOrProjectBaseline(project, peer), std::nullopt);
}

TEST_F(NoOpPinnedDeviceStorageTest, ThePinStreamNeverEmits) {
    // Both variables are captured by reference and are declared before the subscription, so they
    // outlive it.
    int events = 0;
    bool done = false;
    auto subscription =
        store.pinChanges().listen([&events](const std::optional<QString>&) { ++events; }, {}, [&done] { done = true; });
    // The subscription already exists when the pin is set and removed, so either change would have
    // had a listener to reach.
    test::await(store.pinDevice(peer));
    test::await(store.unpinDevice());
    // Gives events that were queued rather than delivered at once a chance to arrive before the
    // count is checked.
    test::drainEventLoop();
    EXPECT_EQ(events, 0);
    // The stream must not end either: a listener sees silence, not completion.
    EXPECT_FALSE(done);
}

} // namespace
} // namespace tovrin
