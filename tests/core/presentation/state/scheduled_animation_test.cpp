/*
 * Runs an animation against a fake scheduler, so time passes only when a test calls advance() and
 * no test really waits. The fixture's callbacks collect the step values and count the completions,
 * and the tests read both after moving the clock. They cover a full run, a stopped run, a replaced
 * run and the shape of the standard curve.
 */
#include "core/presentation/state/scheduled_animation.h"
#include "support/fake_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class ScheduledAnimationTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Takes the scheduler, so it must be declared after it: members are initialised in declaration
    // order.
    ScheduledAnimation animation{scheduler};
    std::vector<qreal> steps;
    int done = 0;

    void start(std::chrono::milliseconds duration) {
        animation.start(
            duration, QEasingCurve(QEasingCurve::Linear), [this](qreal t) { steps.push_back(t); }, [this] { ++done; });
    }
};

TEST_F(ScheduledAnimationTest, StepsInVirtualTimeAndEndsOnOneAtTheDuration) {
    start(100ms);
    EXPECT_TRUE(animation.isRunning());
    scheduler->advance(99ms);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.back(), 1.0);
    EXPECT_EQ(done, 0);
    scheduler->advance(1ms);
    EXPECT_DOUBLE_EQ(steps.back(), 1.0);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(animation.isRunning());
    // A finished animation must leave no timer behind in the scheduler.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    // Every step moves forward.
    for (std::size_t i = 1; i < steps.size(); ++i) {
        EXPECT_GT(steps[i], steps[i - 1]);
    }
}

TEST_F(ScheduledAnimationTest, StopEndsWithoutTheLastStepAndARestartReplacesTheRun) {
    start(100ms);
    scheduler->advance(40ms);
    animation.stop();
    const auto stepped = steps.size();
    scheduler->advance(200ms);
    EXPECT_EQ(steps.size(), stepped);
    EXPECT_EQ(done, 0);

    start(100ms);
    scheduler->advance(50ms);
    // Replaces the run that is halfway. A zero duration finishes inside start(), so the last step
    // and the completion are there without advancing the clock.
    start(0ms);
    EXPECT_DOUBLE_EQ(steps.back(), 1.0);
    EXPECT_EQ(done, 1);
    // Far past the end of the replaced run, whose completion must not arrive as well.
    scheduler->advance(200ms);
    EXPECT_EQ(done, 1);
}

TEST_F(ScheduledAnimationTest, TheEaseInOutCurveIsSymmetricAndSlowAtBothEnds) {
    const QEasingCurve curve = ScheduledAnimation::easeInOut();
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-9);
    EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-9);
    EXPECT_LT(curve.valueForProgress(0.1), 0.1);
    EXPECT_GT(curve.valueForProgress(0.9), 0.9);
}

} // namespace
} // namespace tovrin
