// The tests' await: a task that never finishes fails the test at a deadline instead of hanging it.

#include "core/util/completer.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using std::chrono::milliseconds;

QCoro::Task<int> valueOnceCompleted(Completer<int> completer, std::shared_ptr<bool> resumed) {
    const int value = co_await completer.future();
    *resumed = true;
    co_return value;
}

QCoro::Task<void> doneOnceCompleted(Completer<void> completer, std::shared_ptr<bool> resumed) {
    co_await completer.future();
    *resumed = true;
}

// The test failures that `body` reports, kept from this test's own result.
std::vector<::testing::TestPartResult> failuresOf(const std::function<void()>& body) {
    ::testing::TestPartResultArray reported;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
        body();
    }
    std::vector<::testing::TestPartResult> failures;
    for (int i = 0; i < reported.size(); ++i) {
        failures.push_back(reported.GetTestPartResult(i));
    }
    return failures;
}

// What awaiting `task` threw: the deadline's message, or a note of how it ended otherwise.
template <typename T>
std::string outcomeOf(QCoro::Task<T>&& task, milliseconds deadline) {
    try {
        test::await(std::move(task), deadline);
        return "<returned>";
    } catch (const test::AwaitDeadlineExceeded& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other error> ") + e.what();
    }
}

TEST(AwaitHelperTest, ATaskThatNeverFinishesFailsAtTheDeadlineAndMayStillEndSafelyLater) {
    struct Case {
        const char* name;
        // Awaits a task waiting for a completer that is completed only after the await has given up.
        std::function<std::string(std::shared_ptr<bool>)> awaitThenComplete;
    };
    const std::vector<Case> cases{
        {"a task with a value",
         [](std::shared_ptr<bool> resumed) {
             Completer<int> completer;
             std::string outcome = outcomeOf(valueOnceCompleted(completer, std::move(resumed)), milliseconds(50));
             completer.complete(7);
             return outcome;
         }},
        {"a task without a value",
         [](std::shared_ptr<bool> resumed) {
             Completer<void> completer;
             std::string outcome = outcomeOf(doneOnceCompleted(completer, std::move(resumed)), milliseconds(50));
             completer.complete();
             return outcome;
         }},
    };
    const std::string expected = "test::await: the task did not finish within 50 ms";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resumed = std::make_shared<bool>(false);
        std::string outcome;
        const auto failures = failuresOf([&] { outcome = c.awaitThenComplete(resumed); });
        EXPECT_EQ(outcome, expected);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures.front().nonfatally_failed());
        EXPECT_THAT(failures.front().message(), ::testing::HasSubstr(expected));
        EXPECT_FALSE(*resumed);
        // The abandoned task ends after the call that gave up on it has returned: its loop and result are
        // gone, and nothing of them may be touched (the sanitizers watch this).
        test::drainEventLoop();
        EXPECT_TRUE(*resumed);
    }
}

TEST(AwaitHelperTest, ATaskThatFinishesInTimeGivesItsValueOrErrorWithoutAFailure) {
    Completer<int> value;
    QTimer::singleShot(0, [value]() mutable { value.complete(42); });
    int result = 0;
    EXPECT_TRUE(
        failuresOf([&] { result = test::await(valueOnceCompleted(value, std::make_shared<bool>(false))); }).empty());
    EXPECT_EQ(result, 42);

    Completer<void> error;
    QTimer::singleShot(
        0, [error]() mutable { error.completeError(std::make_exception_ptr(std::runtime_error("refused"))); });
    std::string outcome;
    EXPECT_TRUE(failuresOf([&] {
                    outcome = outcomeOf(doneOnceCompleted(error, std::make_shared<bool>(false)), milliseconds(30000));
                }).empty());
    EXPECT_EQ(outcome, "<other error> refused");
}

} // namespace
} // namespace tovrin
