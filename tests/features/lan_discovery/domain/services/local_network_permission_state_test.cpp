/*
 * Checks that markGranted, called repeatedly after two noted failures, zeroes the failure count,
 * returns false and leaves both denied flags unset.
 */
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "support/event_loop_helpers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(LocalNetworkPermissionStateTest, MarkGrantedOnlyResetsTheFailureCountAndTellsNoListener) {
    LocalNetworkPermissionState state;
    int notified = 0;
    Subscription subscription = state.changes().listen([&](const Unit&) { ++notified; });
    state.noteFailure();
    state.noteFailure();
    ASSERT_EQ(state.consecutiveFailures(), 2);

    for (int call = 0; call < 3; ++call) {
        EXPECT_FALSE(state.markGranted());
        EXPECT_EQ(state.consecutiveFailures(), 0);
        EXPECT_FALSE(state.isDenied());
        EXPECT_FALSE(state.isPermanentlyDenied());
    }
    // Pending events run first, so a notification that was merely queued would still be counted.
    // The listener was attached before the failures, so zero covers noteFailure as well.
    test::drainEventLoop();
    EXPECT_EQ(notified, 0);
}

} // namespace
} // namespace tovrin
