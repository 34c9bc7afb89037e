/*
 * Runs the retry handler against scripted failures in virtual time, so waits of many seconds pass
 * at once and can be checked to the millisecond. Each test owns a RetryRun; the fixture's start()
 * hands execute() an operation that counts its attempt and then throws, a callback that notes each
 * delay, and a cancellation check read from the run. The result or error lands in the run's shared
 * state, which a test reads once done is set. Time moves just when a test advances the scheduler,
 * so delays must be noted before they can be waited out.
 */
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_retry_jitter.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A run of execute() in virtual time.
struct RetryRun {
    std::shared_ptr<test::detail::AwaitState<int>> state = std::make_shared<test::detail::AwaitState<int>>();
    QCoro::Task<void> runner;
    int attempts = 0;
    QList<std::chrono::milliseconds> delays;
    // Read through the callback passed in start(), so a test can set it while a wait is under way.
    bool cancelled = false;
};

// Counts before failing, so an attempt that throws is counted too. The throw happens inside the
// coroutine and so travels in its task to whoever awaits it.
QCoro::Task<int> retryFailingAttempt(RetryRun* run, std::function<void(int)> fail) {
    ++run->attempts;
    fail(run->attempts);
    co_return run->attempts;
}

class RetryHandlerTest : public ::testing::Test {
protected:
    // The callbacks keep a raw pointer to the run, so the run must outlive the work started here.
    void start(RetryRun& run, std::function<void(int)> fail) {
        RetryRun* raw = &run;
        std::function<QCoro::Task<int>()> operation = [raw, fail] { return retryFailingAttempt(raw, fail); };
        run.runner =
            test::detail::capture(handler.execute<int>(
                                      operation, [raw](int, std::chrono::milliseconds delay) { raw->delays << delay; },
                                      [raw] { return raw->cancelled; }),
                                  run.state);
        scheduler->flush();
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    // Built from the two members above, so it has to stay declared after them.
    RetryHandler handler{scheduler, jitter, AppLogger::sync()};
};

// The pointer must not be null, as rethrow_exception requires; callers check that the run is done
// first.
QString retryErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TovrinException& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("?");
    }
}

TEST_F(RetryHandlerTest, DelaysStayInTheirBoundsForEveryDraw) {
    for (const double draw : {0.0, 0.5, 0.999999}) {
        SCOPED_TRACE(draw);
        jitter = std::make_shared<test::FixedRetryJitter>(QList<double>{draw});
        RetryHandler seeded(scheduler, jitter, AppLogger::sync());
        std::optional<std::chrono::milliseconds> previous;
        for (int retry = 1; retry <= 6; ++retry) {
            const std::chrono::milliseconds delay = seeded.nextDelay(previous);
            if (!previous) {
                EXPECT_GE(delay, 1000ms);
                EXPECT_LE(delay, 2000ms);
            } else {
                // With a previous delay of 1000 ms the ceiling is 3000 ms and the floor 2000 ms;
                // from 10000 ms upwards the ceiling stays at 30000 ms.
                const std::chrono::milliseconds next = std::min<std::chrono::milliseconds>(*previous * 3, 30000ms);
                EXPECT_GE(delay, std::min<std::chrono::milliseconds>(2000ms, next));
                EXPECT_LE(delay, next);
            }
            previous = delay;
        }
    }
    jitter = std::make_shared<test::FixedRetryJitter>(QList<double>{0.999999});
    RetryHandler highest(scheduler, jitter, AppLogger::sync());
    EXPECT_EQ(highest.nextDelay(std::nullopt), 2000ms);
    EXPECT_EQ(highest.nextDelay(2000ms), 6000ms);
    // Three times 18000 ms is 54000 ms, which the cap cuts to 30000 ms.
    EXPECT_EQ(highest.nextDelay(18000ms), 30000ms);
}

TEST_F(RetryHandlerTest, ARetryableErrorIsTriedFourTimesWaitingBetween) {
    RetryRun run;
    start(run,
          [](int) { throw SyncConnectionException(QStringLiteral("dial failed"), SyncErrorCode::connectionLost); });
    EXPECT_EQ(run.attempts, 1);
    // Each attempt waits its delay in virtual time before the next.
    for (int attempt = 2; attempt <= 4; ++attempt) {
        // The delay is reported before it is waited out; the assertion also keeps last() off an
        // empty list.
        ASSERT_EQ(run.delays.size(), attempt - 1);
        scheduler->advance(run.delays.last() - 1ms);
        EXPECT_EQ(run.attempts, attempt - 1);
        scheduler->advance(1ms);
        EXPECT_EQ(run.attempts, attempt);
    }
    // Longer than the 30 s cap on one delay, so a fifth attempt would have shown itself by now.
    scheduler->advance(60s);
    ASSERT_TRUE(run.state->done);
    EXPECT_EQ(run.attempts, 4);
    EXPECT_EQ(retryErrorText(run.state->error), QStringLiteral("dial failed"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sync retry attempt")).size(), 3);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Retry attempts exhausted")).size(), 1);
}

TEST_F(RetryHandlerTest, ANonRetryableErrorIsRaisedAfterOneTry) {
    RetryRun run;
    start(run, [](int) { throw SyncProtocolException(QStringLiteral("refused"), SyncErrorCode::accessDenied); });
    // Done with no time advanced: no wait came before the error.
    ASSERT_TRUE(run.state->done);
    EXPECT_EQ(run.attempts, 1);
    EXPECT_TRUE(run.delays.isEmpty());
    EXPECT_EQ(retryErrorText(run.state->error), QStringLiteral("refused"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Non-retryable sync error")).size(), 1);
}

TEST_F(RetryHandlerTest, TransportFailuresEndWithTheirOwnMessages) {
    const struct {
        const char* label;
        std::function<void(int)> fail;
        const char* message;
    } cases[] = {
        {"socket", [](int) { throw SocketException(QStringLiteral("refused")); },
         "Connection failed after 4 attempts: refused"},
        {"time-out", [](int) { throw TimeoutException(QStringLiteral("slow"), 5s); }, "Timeout after 4 attempts: slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RetryRun run;
        start(run, c.fail);
        // Three waits come to at most 2 + 6 + 18 = 26 s, so this covers the whole run.
        scheduler->advance(120s);
        ASSERT_TRUE(run.state->done);
        EXPECT_EQ(run.attempts, 4);
        EXPECT_EQ(retryErrorText(run.state->error), QString::fromUtf8(c.message));
    }
}

TEST_F(RetryHandlerTest, ACancellationDuringTheWaitEndsTheRun) {
    RetryRun run;
    start(run, [](int) { throw SyncConnectionException(QStringLiteral("lost"), SyncErrorCode::connectionLost); });
    ASSERT_EQ(run.delays.size(), 1);
    // Set after the first failure, with the second attempt still waiting; the count of 1 below
    // shows that attempt was given up.
    run.cancelled = true;
    scheduler->advance(run.delays.first());
    ASSERT_TRUE(run.state->done);
    EXPECT_EQ(run.attempts, 1);
    EXPECT_EQ(retryErrorText(run.state->error), QStringLiteral("Operation aborted (cancelled or network changed)"));
    // The text alone does not show the type or code. An exception of another type would leave this
    // block and fail the test.
    try {
        std::rethrow_exception(run.state->error);
    } catch (const SyncConnectionException& error) {
        EXPECT_EQ(error.code(), SyncErrorCode::cancelled);
    }
}

TEST_F(RetryHandlerTest, AnyOtherErrorIsRaisedAtOnce) {
    RetryRun run;
    // Neither a sync nor a transport error: no delay is needed for it to come out, and its message
    // is unchanged.
    start(run, [](int) { throw StateError(QStringLiteral("bug")); });
    ASSERT_TRUE(run.state->done);
    EXPECT_EQ(run.attempts, 1);
    EXPECT_EQ(retryErrorText(run.state->error), QStringLiteral("bug"));
}

} // namespace
} // namespace tovrin
