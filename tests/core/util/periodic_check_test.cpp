#include "core/util/completer.h"
#include "core/util/periodic_check.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tovrin {
namespace {

using std::chrono::seconds;

// Counts its checks; a check may be held open on `gate` or made to throw.
struct CheckRig {
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    int checks = 0;
    bool fail = false;
    std::optional<Completer<void>> gate;
    PeriodicCheck periodic{scheduler, seconds(10), QStringLiteral("test check"), [this] { return check(); }};

    QCoro::Task<void> check() {
        ++checks;
        if (gate) {
            auto waiting = gate->future();
            co_await std::move(waiting);
        }
        if (fail) {
            throw std::runtime_error("check broke");
        }
    }
};

TEST(PeriodicCheckTest, StartTicksEveryIntervalAndARestartKeepsOneTimer) {
    CheckRig rig;
    rig.periodic.start(false);
    rig.scheduler->advance(seconds(9));
    EXPECT_EQ(rig.checks, 0);
    rig.scheduler->advance(seconds(1));
    EXPECT_EQ(rig.checks, 1);

    rig.periodic.start(true);
    rig.scheduler->flush();
    EXPECT_EQ(rig.checks, 2);
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 1);
    rig.scheduler->advance(seconds(30));
    EXPECT_EQ(rig.checks, 5);
}

// Ticks and direct calls while a check runs do nothing; they join nothing either.
TEST(PeriodicCheckTest, OneCheckAtATime) {
    CheckRig rig;
    rig.gate.emplace();
    rig.periodic.start(true);
    rig.scheduler->advance(seconds(30));
    test::await(rig.periodic.runOnce());
    EXPECT_EQ(rig.checks, 1);

    rig.gate->complete();
    rig.gate.reset();
    test::drainEventLoop();
    test::await(rig.periodic.runOnce());
    EXPECT_EQ(rig.checks, 2);
}

// A check that throws is reported as an uncaught error under the name and does not block the next one.
TEST(PeriodicCheckTest, AThrowingCheckIsReportedAndTheNextRuns) {
    test::UncaughtErrors uncaught;
    CheckRig rig;
    rig.fail = true;
    rig.periodic.start(false);
    rig.scheduler->advance(seconds(10));
    ASSERT_EQ(uncaught.messages.size(), 1U);
    EXPECT_EQ(uncaught.messages.front(), QStringLiteral("test check: check broke"));
    rig.scheduler->advance(seconds(10));
    EXPECT_EQ(rig.checks, 2);
}

} // namespace
} // namespace tovrin
