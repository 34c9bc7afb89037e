/*
 * Checks a ProgressAnimation without waiting for real time. A test starts a run with animateTo,
 * moves it by hand with setCurrentTime or finish, then reads the position, the state and the step
 * counter that the fixture's callback raises. Together the tests cover a full run, a run
 * redirected midway and a position set directly during a run.
 */
#include "core/presentation/util/progress_animation.h"

#include <QObject>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class ProgressAnimationTest : public ::testing::Test {
protected:
    QObject owner;
    int steps = 0;
    // The initialiser uses both owner and steps through this, so those two must stay declared
    // above it.
    ProgressAnimation* animation = new ProgressAnimation(
        0, [this] { ++steps; }, &owner);
};

TEST_F(ProgressAnimationTest, RunsToItsTargetAndReportsEveryStep) {
    EXPECT_EQ(animation->progress(), 0);
    animation->animateTo(1, 200ms);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    animation->setCurrentTime(100);
    EXPECT_DOUBLE_EQ(animation->progress(), 0.5);
    const int before = steps;
    animation->finish();
    EXPECT_EQ(animation->progress(), 1);
    EXPECT_GT(steps, before);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
}

// A new run starts where the last one was cut off, not at either end, with its own duration and easing.
TEST_F(ProgressAnimationTest, ARetargetedRunStartsFromTheCurrentPosition) {
    animation->animateTo(1, 400ms);
    animation->setCurrentTime(100);
    // 100 ms of 400 ms is a quarter; reading exactly 0.25 shows that a run without an easing
    // argument is linear.
    EXPECT_DOUBLE_EQ(animation->progress(), 0.25);
    animation->animateTo(0, 100ms, QEasingCurve::InCubic);
    EXPECT_DOUBLE_EQ(animation->progress(), 0.25);
    EXPECT_EQ(animation->duration(), 100);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InCubic);
    animation->finish();
    EXPECT_EQ(animation->progress(), 0);
}

TEST_F(ProgressAnimationTest, SettingThePositionStopsARunAndReportsIt) {
    animation->animateTo(1, 200ms);
    const int before = steps;
    animation->setProgress(0.7);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(animation->progress(), 0.7);
    EXPECT_EQ(steps, before + 1);
    // Finishing with nothing running leaves the position alone.
    animation->finish();
    EXPECT_DOUBLE_EQ(animation->progress(), 0.7);
}

} // namespace
} // namespace tovrin
