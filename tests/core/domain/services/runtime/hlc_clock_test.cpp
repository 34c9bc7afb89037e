/*
 * Tests a clock that never runs backwards although the wall clock and remote times may. It keeps
 * the last time handed out and a counter of ties: a later wall time replaces the last one and
 * resets the counter, otherwise the last time is repeated and the counter grows.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class HlcClockTest : public ::testing::Test {
protected:
    static constexpr qint64 kStart = 1'772'703'667'254;
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    // Runs before each test body, so a clock built there starts from this known time.
    void SetUp() override { wall->setMilliseconds(kStart); }
};

TEST_F(HlcClockTest, SameMillisecondGivesTheSameTimeAndCountsTies) {
    HlcClock clock(wall);
    const DateTime first = clock.now();
    const DateTime second = clock.now();
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.isUtc());
    EXPECT_EQ(first.millisecondsSinceEpoch(), kStart);
    EXPECT_EQ(clock.counter(), 2); // the start time counts as handed out
}

TEST_F(HlcClockTest, ClockSetBackRepeatsTheLastTime) {
    HlcClock clock(wall);
    wall->setMilliseconds(kStart + 10);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), kStart + 10);
    // The wall clock jumps back a minute, yet the result stays at kStart + 10 until the wall clock
    // passes it.
    wall->setMilliseconds(kStart - 60'000);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), kStart + 10);
    wall->setMilliseconds(kStart + 11);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), kStart + 11);
    EXPECT_EQ(clock.counter(), 0);
}

TEST_F(HlcClockTest, MergeBelievesARemoteTimeAtMostFiveSecondsAhead) {
    HlcClock clock(wall);
    // The remote time is 10 s ahead but is cut to the wall time plus 5000 ms.
    clock.merge(kStart + 10'000);
    EXPECT_EQ(clock.last(), kStart + 5000);
    EXPECT_EQ(clock.counter(), 1);
    // The wall clock is still 1 s behind the merged time, so that time is repeated.
    wall->setMilliseconds(kStart + 4000);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), kStart + 5000);
    wall->setMilliseconds(kStart + 5001);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), kStart + 5001);
}

TEST_F(HlcClockTest, MergeOfAPastTimeKeepsTheLargestAndResetsWhenPhysicalWins) {
    HlcClock clock(wall);
    wall->setMilliseconds(kStart + 100);
    // The remote time is older than the wall time, which has itself moved on by 100 ms; the wall
    // time wins and the counter restarts.
    clock.merge(kStart - 100'000);
    EXPECT_EQ(clock.last(), kStart + 100);
    EXPECT_EQ(clock.counter(), 0);
    clock.merge(kStart - 5);
    EXPECT_EQ(clock.last(), kStart + 100);
    EXPECT_EQ(clock.counter(), 1); // the last time won again
}

TEST(HlcClockStartTest, NeverStartsBelowTheEpoch) {
    auto wall = std::make_shared<test::FakeWallClock>();
    wall->setMilliseconds(-5000);
    HlcClock clock(wall);
    EXPECT_EQ(clock.last(), 0);
    EXPECT_EQ(clock.now().millisecondsSinceEpoch(), 0);
}

} // namespace
} // namespace tovrin
