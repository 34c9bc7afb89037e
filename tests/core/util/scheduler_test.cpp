/*
 * Checks timers and awaited delays on two schedulers. The fake one moves only when advance() is
 * called, firing what falls due and moving its wall clock along, so minutes pass without waiting;
 * the real one needs a running event loop. In both, a timer lives through its handle: the tests
 * keep the returned Timer in a variable for as long as it should be able to fire.
 */
#include "core/util/detach.h"
#include "core/util/scheduler.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

TEST(FakeSchedulerTest, TimersFireInTimeOrderWithTheWallClockMoved) {
    test::FakeScheduler scheduler;
    const auto wall = scheduler.wallClock();
    const qint64 start = wall->nowMilliseconds();
    std::vector<std::pair<QString, qint64>> fired;
    // The later timer is created first, so the order of firing must come from the due times and
    // not from the order of creation.
    Timer late =
        scheduler.singleShot(300s, [&] { fired.emplace_back(QStringLiteral("300"), wall->nowMilliseconds()); });
    Timer early =
        scheduler.singleShot(120s, [&] { fired.emplace_back(QStringLiteral("120"), wall->nowMilliseconds()); });

    scheduler.advance(300s);
    ASSERT_EQ(fired.size(), 2u);
    // Each callback reads the clock at its own due time: the first sees 120 s, not the 300 s where
    // the advance ends.
    EXPECT_EQ(fired[0], std::make_pair(QStringLiteral("120"), start + 120'000));
    EXPECT_EQ(fired[1], std::make_pair(QStringLiteral("300"), start + 300'000));
    EXPECT_EQ(wall->nowMilliseconds(), start + 300'000);
}

TEST(FakeSchedulerTest, PeriodicTimersRepeatAndStopWhenTheirHandleGoes) {
    test::FakeScheduler scheduler;
    int ticks = 0;
    {
        Timer timer = scheduler.periodic(60s, [&] { ++ticks; });
        // Ticks fall at 60, 120 and 180 s, which makes three within 181 s.
        scheduler.advance(181s);
        EXPECT_EQ(ticks, 3);
        EXPECT_TRUE(timer.isActive());
    }
    scheduler.advance(600s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(scheduler.activeTimerCount(), 0);
}

TEST(FakeSchedulerTest, ACallbackMayCancelItselfAndOthers) {
    test::FakeScheduler scheduler;
    int a = 0;
    int b = 0;
    // Declared ahead of the first timer so that its callback can capture it, and filled in before
    // any time passes.
    Timer second;
    Timer first = scheduler.periodic(10s, [&] {
        ++a;
        first.cancel();
        second.cancel();
    });
    // Due at the same moment as the first timer, yet it must not fire once that callback has
    // cancelled it.
    second = scheduler.singleShot(10s, [&] { ++b; });
    scheduler.advance(30s);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

TEST(FakeSchedulerTest, AnAwaitedDelayResumesOnlyAfterTheAdvance) {
    test::FakeScheduler scheduler;
    bool resumed = false;
    // The scheduler and the flag are parameters, not captures: the lambda object is gone after
    // this statement, while the suspended coroutine still holds its parameters.
    detach([](Scheduler& s, bool& flag) -> QCoro::Task<void> {
        co_await s.delay(5s);
        flag = true;
    }(scheduler, resumed));
    scheduler.advance(4999ms);
    EXPECT_FALSE(resumed);
    scheduler.advance(1ms);
    EXPECT_TRUE(resumed);
}

TEST(FakeSchedulerTest, AThrowingCallbackDoesNotStopLaterTimers) {
    test::FakeScheduler scheduler;
    bool later = false;
    Timer bad = scheduler.singleShot(1s, [] { throw std::runtime_error("boom"); });
    Timer good = scheduler.singleShot(2s, [&] { later = true; });
    // The exception must not leave advance(), or the timer due at 2 s would not be reached.
    scheduler.advance(2s);
    EXPECT_TRUE(later);
}

TEST(QtSchedulerTest, RealTimersFireOnTheEventLoopAndCancelledOnesDoNot) {
    QtScheduler scheduler;
    std::vector<int> order;
    Timer cancelled = scheduler.singleShot(0ms, [&] { order.push_back(0); });
    Timer one = scheduler.singleShot(0ms, [&] { order.push_back(1); });
    Timer two = scheduler.singleShot(1ms, [&] { order.push_back(2); });
    cancelled.cancel();
    // Awaiting runs the event loop, and 5 ms outlasts the 1 ms timer.
    test::await(scheduler.delay(5ms));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(one.isActive());
}

} // namespace
} // namespace tovrin
