/*
 * Awaits the tasks of the real runner and of the inline one, checking where a function ran and
 * that its result or its exception reaches the awaiting caller.
 */
#include "core/util/isolate_runner.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <numeric>

namespace tovrin {
namespace {

// What the caller sees, plus whether the function ran off the calling thread.
struct Outcome {
    long long sum = 0;
    bool onWorker = false;
};

Outcome sumOnWhicheverThread(std::vector<int> items) {
    Outcome outcome;
    outcome.sum = std::accumulate(items.begin(), items.end(), 0LL);
    // The application object belongs to the main thread, so a difference here means the function
    // was moved to a worker.
    outcome.onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
    return outcome;
}

TEST(IsolateRunnerTest, RunIfLargeComputesSmallInputsInlineAndLargeOnesOnAWorker) {
    IsolateRunner runner;
    // The two counts sit on either side of the limit passed below; a count equal to the limit
    // already goes to a worker.
    for (const int count : {499, 500}) {
        SCOPED_TRACE(count);
        std::vector<int> items(static_cast<std::size_t>(count));
        // The items are 1 to count, so the sum is count * (count + 1) / 2: 124750 for 499 and
        // 125250 for 500.
        std::iota(items.begin(), items.end(), 1);
        const Outcome outcome = test::await(runner.runIfLarge(sumOnWhicheverThread, items, 500));
        EXPECT_EQ(outcome.sum, static_cast<long long>(count) * (count + 1) / 2);
        EXPECT_EQ(outcome.onWorker, count >= 500);
    }
}

TEST(IsolateRunnerTest, AThrowingFunctionFailsTheTaskWithItsError) {
    IsolateRunner runner;
    auto task = runner.run([](int n) -> int { throw std::invalid_argument("bad input " + std::to_string(n)); }, 7);
    try {
        // The exception comes out of the await, not out of run(), with its type and message kept.
        test::await(std::move(task));
        FAIL() << "expected the worker's error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad input 7");
    }
}

TEST(IsolateRunnerTest, InlineRunnerGivesTheSameResults) {
    test::InlineIsolateRunner runner;
    const auto result = test::await(runner.run([](QString s) { return s.toUpper(); }, QStringLiteral("abc")));
    EXPECT_EQ(result, QStringLiteral("ABC"));
    EXPECT_EQ(runner.jobsRun(), 1);
}

} // namespace
} // namespace tovrin
