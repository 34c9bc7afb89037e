/*
 * Checks the timing state that tells whether mDNS is stalled or still settling. Saturation, a
 * quiet window and a missing local address each cause a stall; ending one through clear or a
 * regained address records a settle time that keeps isStalledOrSettling true for another 60
 * seconds. The tests move a fake clock, so every boundary is hit exactly and without waiting.
 */
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::seconds;

class MdnsSaturationStateTest : public ::testing::Test {
protected:
    // Declared before state because state is constructed from it; members are initialised in
    // declaration order.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    MdnsSaturationState state{clock};
};

TEST_F(MdnsSaturationStateTest, ANewStateIsNeitherStalledNorSettling) {
    EXPECT_FALSE(state.isSaturated());
    EXPECT_FALSE(state.isFrozen());
    EXPECT_FALSE(state.isStalled());
    EXPECT_FALSE(state.isStalledOrSettling());
    EXPECT_EQ(state.remaining(), DateTime::Duration::zero());
    EXPECT_EQ(state.frozenRemaining(), DateTime::Duration::zero());
    EXPECT_EQ(state.episodes(), 0);
}

TEST_F(MdnsSaturationStateTest, SaturationCountsDownAndStaysStalledUntilCleared) {
    state.markSaturated(seconds(30));
    // Marking again at the same instant counts a second episode but does not add the times up: 40
    // seconds remain, not 70.
    state.markSaturated(seconds(40));
    EXPECT_EQ(state.episodes(), 2);
    EXPECT_TRUE(state.isSaturated());
    EXPECT_EQ(state.remaining(), seconds(40));

    clock->advance(seconds(41));
    EXPECT_FALSE(state.isSaturated());
    EXPECT_EQ(state.remaining(), DateTime::Duration::zero()); // never negative
    EXPECT_TRUE(state.isStalled()) << "the episode stays open until clear";

    const DateTime clearedAt = clock->now();
    state.clear();
    EXPECT_EQ(state.episodes(), 0);
    EXPECT_FALSE(state.isStalled());
    EXPECT_EQ(state.settleFrom(), clearedAt);
    EXPECT_TRUE(state.isStalledOrSettling());
    // Settling covers 59 seconds after the clear and is over at exactly 60.
    clock->advance(seconds(59));
    EXPECT_TRUE(state.isStalledOrSettling());
    clock->advance(seconds(1));
    EXPECT_FALSE(state.isStalledOrSettling());
}

TEST_F(MdnsSaturationStateTest, TheQuietWindowLastsSixtySeconds) {
    state.freezeFor();
    EXPECT_TRUE(state.isFrozen());
    EXPECT_TRUE(state.isStalled());
    EXPECT_EQ(state.frozenRemaining(), seconds(60));
    EXPECT_EQ(state.episodes(), 0);
    clock->advance(seconds(45));
    EXPECT_EQ(state.frozenRemaining(), seconds(15));
    clock->advance(seconds(15));
    // At exactly 60 seconds the window is closed, and the stall goes with it without a clear,
    // unlike saturation. The window opens no episode either.
    EXPECT_FALSE(state.isFrozen());
    EXPECT_FALSE(state.isStalled());
}

TEST_F(MdnsSaturationStateTest, ClearOnAStateThatWasNeverStalledLeavesTheSettleTimeAlone) {
    state.clear();
    EXPECT_EQ(state.settleFrom(), std::nullopt);
    EXPECT_FALSE(state.isStalledOrSettling());

    state.freezeFor();
    clock->advance(seconds(90)); // the window is long over, but its end time is still set
    state.clear();
    EXPECT_EQ(state.settleFrom(), clock->now());
    const DateTime settled = clock->now();
    // The second clear finds nothing left to end, so it must keep the first settle time. Otherwise
    // repeated clears would prolong settling without limit.
    clock->advance(seconds(5));
    state.clear();
    EXPECT_EQ(state.settleFrom(), settled);
}

TEST_F(MdnsSaturationStateTest, LosingTheAddressStallsAndRegainingItSettles) {
    state.noteLocalAddress(false);
    EXPECT_TRUE(state.isStalled());
    clock->advance(seconds(10));
    // A repeated loss changes nothing, and no settle time exists until the address returns at 20
    // seconds.
    state.noteLocalAddress(false);
    EXPECT_TRUE(state.isStalled());
    EXPECT_EQ(state.settleFrom(), std::nullopt);

    clock->advance(seconds(10));
    const DateTime regainedAt = clock->now();
    state.noteLocalAddress(true);
    EXPECT_FALSE(state.isStalled());
    EXPECT_EQ(state.settleFrom(), regainedAt);
    EXPECT_TRUE(state.isStalledOrSettling());

    // A later report of the same address does not restart the settling time.
    clock->advance(seconds(30));
    state.noteLocalAddress(true);
    EXPECT_EQ(state.settleFrom(), regainedAt);
    // Sixty seconds have now passed since the address came back, though only 30 since the last
    // report; settling ends because it counts from the former.
    clock->advance(seconds(30));
    EXPECT_FALSE(state.isStalledOrSettling());
}

// With the saturation over, the flag cleared and an address present, the stack still settles for 60 s.
TEST_F(MdnsSaturationStateTest, PastSaturationAndAnAddressStillSettle) {
    state.noteLocalAddress(true);
    state.markSaturated(seconds(30));
    // One second past the 30, so saturation has run out but its episode is still open for clear to
    // end.
    clock->advance(seconds(31));
    state.clear();
    EXPECT_FALSE(state.isStalled());
    EXPECT_TRUE(state.isStalledOrSettling());
    clock->advance(seconds(60));
    EXPECT_FALSE(state.isStalledOrSettling());
}

} // namespace
} // namespace tovrin
