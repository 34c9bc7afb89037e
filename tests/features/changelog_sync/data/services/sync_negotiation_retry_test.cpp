// A rejected request right after pinning is retried with short jittered waits, then given up with an
// open circuit; outside the grace window it ends at once as not paired; an open circuit refuses without
// dialling; other failures pass through.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/memory_pinned_device_storage.h"
#include "features/changelog_sync/data/services/sync_negotiation_retry_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_retry_jitter.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kNegotiationProject = QStringLiteral("project-p");
const QString kNegotiationPeer = QStringLiteral("device-peer");

// Holds one run's result and its attempts. The operation keeps a raw pointer to this object, so it
// must stay in place until the run is done; the state is shared with the capturing task.
struct NegotiationRun {
    std::shared_ptr<test::detail::AwaitState<int>> state = std::make_shared<test::detail::AwaitState<int>>();
    QCoro::Task<void> runner;
    // Virtual time of each attempt.
    QList<std::chrono::milliseconds> attempts;
};

// A free coroutine, so its parameters are copied into its own frame and it does not depend on the
// lambda that called it. The attempt is recorded before the outcome runs, which means an attempt
// that throws is counted too. The outcome receives the attempt number, starting at 1.
QCoro::Task<int> negotiationAttempt(NegotiationRun* run, std::chrono::milliseconds at,
                                    std::function<void(int)> outcome) {
    run->attempts << at;
    outcome(static_cast<int>(run->attempts.size()));
    co_return static_cast<int>(run->attempts.size());
}

class SyncNegotiationRetryTest : public ::testing::Test {
protected:
    // Pins the peer both globally and for the project, with the pin time placed the given span
    // before the current virtual time. Calling it again after the clock has moved makes the pin
    // fresh again.
    void pinPeer(std::chrono::milliseconds ago) {
        store->globalPin = kNegotiationPeer;
        store->projectPins.insert(kNegotiationProject, kNegotiationPeer);
        store->globalPinnedAt = scheduler->wallClock()->now().subtract(ago);
    }
    // Starts a run on the fixture's shared retry object and lets work that is already due finish.
    // Retry waits need the caller to advance the scheduler. As the object is shared, a circuit
    // opened by one run is seen by the next.
    void start(NegotiationRun& run, std::function<void(int)> outcome) {
        NegotiationRun* raw = &run;
        std::shared_ptr<test::FakeScheduler> clock = scheduler;
        std::function<QCoro::Task<int>()> operation = [raw, clock, outcome] {
            // The elapsed time is read when the operation is called, so each attempt records its
            // own start.
            return negotiationAttempt(raw, clock->elapsed(), outcome);
        };
        run.runner = test::detail::capture(retry.run<int>(operation, kNegotiationPeer, kNegotiationProject), run.state);
        scheduler->flush();
    }
    // Ignores the attempt number, so a run using it is rejected however often it tries.
    static void reject(int) {
        throw SyncProtocolException(QStringLiteral("rejectNotPinnedPeer"), SyncErrorCode::accessDenied);
    }
    // Reads the code by rethrowing. The pointer must not be null, so callers first need a run that
    // failed. An exception of another type leaves this function and fails the test.
    static SyncErrorCode codeOf(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const SyncException& e) {
            return e.code();
        }
    }
    static QString textOf(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const SyncException& e) {
            return e.message();
        }
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::MemoryPinnedDeviceStorage> store = std::make_shared<test::MemoryPinnedDeviceStorage>();
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>();
    // Built from the members above, so it must stay below them. Replacing the jitter member
    // afterwards does not reach it; a test with other draws builds its own instance.
    SyncNegotiationRetryImpl retry{store, scheduler->wallClock(), scheduler, jitter, AppLogger::sync()};
};

TEST_F(SyncNegotiationRetryTest, RejectionsInTheGraceWindowAreRetriedWithinTheirJitterBounds) {
    // The lowest and the highest draw bound every wait: 500 ms, 1, 2, 5 s scaled by 0.6 to 1.4.
    const QList<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> bounds = {
        {300ms, 700ms}, {600ms, 1400ms}, {1200ms, 2800ms}, {3000ms, 7000ms}};
    for (const double draw : {0.0, 0.999999}) {
        SCOPED_TRACE(draw);
        jitter = std::make_shared<test::FixedRetryJitter>(QList<double>{draw});
        // A new instance per draw, because the previous pass ended with its circuit open and would
        // refuse this one.
        SyncNegotiationRetryImpl seeded(store, scheduler->wallClock(), scheduler, jitter, AppLogger::sync());
        pinPeer(10s);
        NegotiationRun run;
        NegotiationRun* raw = &run;
        std::shared_ptr<test::FakeScheduler> clock = scheduler;
        std::function<QCoro::Task<int>()> operation = [raw, clock] {
            return negotiationAttempt(raw, clock->elapsed(), reject);
        };
        run.runner =
            test::detail::capture(seeded.run<int>(operation, kNegotiationPeer, kNegotiationProject), run.state);
        scheduler->flush();
        // The four waits add up to 5.1 s at the lowest draw and to just under 11.9 s at the
        // highest, so 20 s covers both.
        scheduler->advance(20s);

        ASSERT_TRUE(run.state->done);
        // One first attempt plus four retries, which leaves four gaps to compare with the bounds.
        ASSERT_EQ(run.attempts.size(), 5);
        for (int i = 0; i < 4; ++i) {
            const auto wait = run.attempts[i + 1] - run.attempts[i];
            EXPECT_GE(wait, bounds[i].first) << i;
            EXPECT_LE(wait, bounds[i].second) << i;
        }
        // The caller sees the timeout of the retrying as a whole, not the peer's own accessDenied.
        EXPECT_EQ(codeOf(run.state->error), SyncErrorCode::eligibilityTimeout);
        EXPECT_EQ(textOf(run.state->error),
                  QStringLiteral("Peer kept rejecting sync_request for the full grace window"));
        EXPECT_TRUE(seeded.isCircuitOpen(kNegotiationProject, kNegotiationPeer));
    }
}

// Three ways of not being in the grace window: the pin is too old, there is no pin, or the global
// pin is recent but the project is pinned elsewhere. The last shows that a recent global pin does
// not outweigh the project's own.
TEST_F(SyncNegotiationRetryTest, OutsideTheGraceWindowARejectionEndsAtOnceAsNotPaired) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> pinnedAgo;
        QString projectPin;
    };
    for (const Case& c :
         {Case{"pinned 40 s ago", 40s, kNegotiationPeer}, Case{"never pinned", std::nullopt, kNegotiationPeer},
          Case{"project pinned to another device", 10s, QStringLiteral("device-other")}}) {
        SCOPED_TRACE(c.name);
        store->projectPins.clear();
        store->globalPin.reset();
        store->globalPinnedAt.reset();
        if (c.pinnedAgo) {
            pinPeer(*c.pinnedAgo);
            // Replaces the project pin that pinPeer() has just set, which matters for the row
            // naming another device.
            store->projectPins.insert(kNegotiationProject, c.projectPin);
        }
        // The rejection opens the circuit in each row, so a shared instance would refuse the next
        // row without an attempt.
        SyncNegotiationRetryImpl fresh(store, scheduler->wallClock(), scheduler, jitter, AppLogger::sync());
        NegotiationRun run;
        NegotiationRun* raw = &run;
        std::shared_ptr<test::FakeScheduler> clock = scheduler;
        std::function<QCoro::Task<int>()> operation = [raw, clock] {
            return negotiationAttempt(raw, clock->elapsed(), reject);
        };
        run.runner = test::detail::capture(fresh.run<int>(operation, kNegotiationPeer, kNegotiationProject), run.state);
        scheduler->flush();
        ASSERT_TRUE(run.state->done);
        EXPECT_EQ(run.attempts.size(), 1);
        EXPECT_EQ(codeOf(run.state->error), SyncErrorCode::notPaired);
        EXPECT_TRUE(fresh.isCircuitOpen(kNegotiationProject, kNegotiationPeer));
    }
}

// The circuit opens at 0 s. At 17.5 s a run is refused with 60 - 17.5 = 42.5 s left to wait; at
// 17.5 + 43.5 = 61 s the next run is let through.
TEST_F(SyncNegotiationRetryTest, AnOpenCircuitRefusesWithoutDiallingUntilItIsSixtySecondsOld) {
    NegotiationRun first;
    start(first, reject); // never pinned: not paired, circuit opened
    ASSERT_TRUE(first.state->done);

    scheduler->advance(17500ms);
    NegotiationRun blocked;
    // This operation would succeed, so the empty attempt list shows that the circuit stopped it.
    start(blocked, [](int) {});
    ASSERT_TRUE(blocked.state->done);
    EXPECT_TRUE(blocked.attempts.isEmpty());
    EXPECT_EQ(codeOf(blocked.state->error), SyncErrorCode::eligibilityTimeout);
    EXPECT_EQ(textOf(blocked.state->error),
              QStringLiteral("sync_request circuit is open for peer — wait 0:00:42.500000"));

    scheduler->advance(43500ms);
    NegotiationRun later;
    start(later, [](int) {});
    ASSERT_TRUE(later.state->done);
    EXPECT_FALSE(later.state->error);
    EXPECT_EQ(later.attempts.size(), 1);
    // The successful run leaves the circuit closed.
    EXPECT_FALSE(retry.isCircuitOpen(kNegotiationProject, kNegotiationPeer));
}

// The pin is 5 s old, well inside the grace window, yet a timeout is tried once and reaches the
// caller with its own code. Retrying is for rejections.
TEST_F(SyncNegotiationRetryTest, OtherFailuresPassThroughWithoutACircuit) {
    pinPeer(5s);
    NegotiationRun run;
    start(run, [](int) {
        throw SyncConnectionException(QStringLiteral("Peer did not answer sync handshake"), SyncErrorCode::timeout);
    });
    ASSERT_TRUE(run.state->done);
    EXPECT_EQ(run.attempts.size(), 1);
    EXPECT_EQ(codeOf(run.state->error), SyncErrorCode::timeout);
    EXPECT_FALSE(retry.isCircuitOpen(kNegotiationProject, kNegotiationPeer));
}

} // namespace
} // namespace tovrin
