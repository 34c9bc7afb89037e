// Stoppable waits: a wait ends on time, stop() ends every pending one as stopped (its waiter resuming on
// a later turn of the loop), and a wait begun after the stop ends at once.

#include "core/util/stoppable_waits.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class StoppableWaitsTest : public ::testing::Test {
protected:
    using Outcome = std::shared_ptr<test::detail::AwaitState<WaitOutcome>>;

    Outcome start(QCoro::Task<WaitOutcome> task) {
        auto state = std::make_shared<test::detail::AwaitState<WaitOutcome>>();
        runners.push_back(test::detail::capture(std::move(task), state));
        return state;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::unique_ptr<StoppableWaits> waits = std::make_unique<StoppableWaits>(scheduler);
    std::vector<QCoro::Task<void>> runners;
};

TEST_F(StoppableWaitsTest, AWaitEndsOnItsTimeAsElapsed) {
    const Outcome wait = start(waits->delay(5s));
    EXPECT_EQ(waits->pendingCount(), 1);
    scheduler->advance(5s - 1ms);
    EXPECT_FALSE(wait->done);
    scheduler->advance(1ms);
    ASSERT_TRUE(wait->done);
    EXPECT_EQ(wait->value, WaitOutcome::elapsed);
    EXPECT_EQ(waits->pendingCount(), 0);
    EXPECT_FALSE(waits->isStopped());
}

TEST_F(StoppableWaitsTest, StopEndsEveryPendingWaitAtOnceAsStopped) {
    const Outcome shortWait = start(waits->delay(5s));
    const Outcome longWait = start(waits->delay(600s));
    const Outcome ended = start(waits->delay(1s));
    scheduler->advance(2s);
    ASSERT_TRUE(ended->done);

    waits->stop();
    // The waiters resume on a later turn of the loop, not inside stop().
    EXPECT_FALSE(shortWait->done);
    scheduler->flush();
    ASSERT_TRUE(shortWait->done);
    ASSERT_TRUE(longWait->done);
    EXPECT_EQ(shortWait->value, WaitOutcome::stopped);
    EXPECT_EQ(longWait->value, WaitOutcome::stopped);
    EXPECT_EQ(ended->value, WaitOutcome::elapsed);
    EXPECT_EQ(scheduler->elapsed(), 2s) << "no time passed for the stopped waits";
    EXPECT_EQ(waits->pendingCount(), 0);
    EXPECT_EQ(scheduler->activeTimerCount(), 0) << "their timers are gone";

    waits->stop(); // again: nothing more happens
    EXPECT_TRUE(waits->isStopped());
}

TEST_F(StoppableWaitsTest, AWaitBegunAfterTheStopEndsAtOnce) {
    waits->stop();
    const Outcome wait = start(waits->delay(30s));
    ASSERT_TRUE(wait->done) << "ready without a turn of the loop";
    EXPECT_EQ(wait->value, WaitOutcome::stopped);
    EXPECT_EQ(waits->pendingCount(), 0);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(StoppableWaitsTest, AWaitOutlivingItsOwnerStillEndsOnTime) {
    const Outcome wait = start(waits->delay(3s));
    waits.reset();
    scheduler->advance(3s);
    ASSERT_TRUE(wait->done);
    EXPECT_EQ(wait->value, WaitOutcome::elapsed);
}

} // namespace
} // namespace tovrin
