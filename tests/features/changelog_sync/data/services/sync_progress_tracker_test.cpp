// The progress tracker: one stream per run known by its number, the estimate of the time left, one log
// line per change of phase, and the failed values of failures and cancellations.

#include "features/changelog_sync/data/services/sync_progress_tracker_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Everything one run's stream delivered.
struct TrackedRun {
    // The listeners capture this, so a TrackedRun has to stay where it was built: a copy or a
    // moved object would not receive the values, which would still go to the old address.
    explicit TrackedRun(const SyncProgressTrackerImpl::Run& run) : number(run.number) {
        subscription = run.stream.listen([this](const SyncProgress& value) { values.append(value); }, {},
                                         [this] { ended = true; });
    }
    qint64 number;
    QList<SyncProgress> values;
    bool ended = false;
    // Declared last, so it is destroyed first, while the list and the flag its callbacks write to
    // still exist.
    Subscription subscription;
};

// Tests open runs on one shared tracker, report to them by number, then drain the event loop
// before reading what the streams delivered.
class SyncProgressTrackerTest : public ::testing::Test {
protected:
    // Counts by prefix, so the result covers every phase line since the log was last cleared,
    // whichever run caused it.
    int phaseLines() const {
        int count = 0;
        for (const LogEntry& entry : logs.entries()) {
            count += entry.message.startsWith(QLatin1String("Sync phase: ")) ? 1 : 0;
        }
        return count;
    }

    // Must come before the log capture, the tracker and the start time, which are all initialised
    // from it in declaration order.
    std::shared_ptr<test::FakeWallClock> wallClock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wallClock, LogLevel::verbose};
    SyncProgressTrackerImpl tracker{wallClock};
    // Read once, so runs opened in one test share the same start and can be told apart by number
    // alone.
    const DateTime start = wallClock->now();
};

TEST_F(SyncProgressTrackerTest, EstimateIsTheRestAtTheRateSoFarRoundedHalfAwayFromZero) {
    struct Case {
        const char* name;
        qint64 total;
        qint64 applied;
        qint64 elapsedMs;
        std::optional<qint64> expected;
    };
    // The estimate is (total - applied) * elapsed / applied. 40 of 100 after 2000 ms leaves 60 *
    // 2000 / 40 = 3000 ms. The rounding cases give 5 * 1 / 2 = 2.5, so 3; 97 * 1 / 3 = 32.33, so
    // 32; and -3 * 2 / 4 = -1.5, so -2. No applied records, a zero total or a negative elapsed
    // time give no estimate, while zero elapsed time gives an estimate of 0.
    const std::vector<Case> cases = {
        {"40 of 100 after 2 s", 100, 40, 2000, 3000},
        {"nothing applied", 100, 0, 2000, std::nullopt},
        {"nothing counted", 0, 5, 2000, std::nullopt},
        {"no time elapsed: an infinite rate", 100, 40, 0, 0},
        {"a clock gone back", 100, 40, -5, std::nullopt},
        {"a half rounds up", 7, 2, 1, 3},
        {"below a half rounds down", 100, 3, 1, 32},
        {"a negative half rounds away from zero", 1, 4, 2, -2},
        {"done", 50, 50, 1000, 0},
    };
    for (const Case& c : cases) {
        const std::optional<std::chrono::milliseconds> estimate =
            SyncProgressTrackerImpl::estimateTimeRemaining(c.total, c.applied, c.elapsedMs);
        if (c.expected) {
            ASSERT_TRUE(estimate.has_value()) << c.name;
            EXPECT_EQ(estimate->count(), *c.expected) << c.name;
        } else {
            EXPECT_FALSE(estimate.has_value()) << c.name;
        }
    }

    // The wall clock measures the time since the run's start.
    TrackedRun run(tracker.startRun(start));
    // Moves the clock to the first table case: 40 of 100 applied 2 s after the start.
    wallClock->advance(2000ms);
    tracker.emitProgress(run.number, SyncPhase::transferring, 100, 40);
    test::drainEventLoop();
    ASSERT_EQ(run.values.size(), 1);
    EXPECT_EQ(run.values[0].estimatedTimeRemaining, std::chrono::milliseconds(3000));
}

TEST_F(SyncProgressTrackerTest, EachValueCarriesTheRunsFieldsAndEachPhaseChangeIsLoggedOnce) {
    TrackedRun run(tracker.startRun(start));
    tracker.emitProgress(run.number, SyncPhase::transferring, 10, 0);
    // Same phase as the report before, so it delivers a value but adds no log line.
    tracker.emitProgress(run.number, SyncPhase::transferring, 10, 5, true, 42);
    EXPECT_EQ(phaseLines(), 1);
    tracker.emitProgress(run.number, SyncPhase::fileTransferring, 3, 1);
    EXPECT_EQ(phaseLines(), 2);
    // Going back to an earlier phase is logged again: the comparison is with the previous phase,
    // not with the phases already seen.
    tracker.emitProgress(run.number, SyncPhase::transferring, 10, 6);
    EXPECT_EQ(phaseLines(), 3);
    test::drainEventLoop();

    // Four reports give four values although only three of them changed the phase.
    ASSERT_EQ(run.values.size(), 4);
    const SyncProgress& second = run.values[1];
    EXPECT_EQ(second.phase, SyncPhase::transferring);
    EXPECT_EQ(second.total, 10);
    EXPECT_EQ(second.applied, 5);
    EXPECT_EQ(second.startedAt, start);
    EXPECT_EQ(second.sessionId, run.number);
    EXPECT_TRUE(second.filesPending);
    EXPECT_EQ(second.peerChangelogCount, 42);
    EXPECT_FALSE(second.error.has_value());
    EXPECT_EQ(tracker.lastProgress(), run.values[3]);
}

TEST_F(SyncProgressTrackerTest, AReportForNoOpenRunIsDroppedAndChangesNothing) {
    TrackedRun run(tracker.startRun(start));
    tracker.emitProgress(run.number, SyncPhase::transferring, 120, 50);
    // Taken while the run is open, to show below that dropped reports leave the last progress as
    // it was.
    const std::optional<SyncProgress> before = tracker.lastProgress();
    tracker.endRun(run.number);
    // Clears the earlier entries so that the count below covers just the three late reports.
    logs.clear();

    tracker.emitProgress(run.number, SyncPhase::transferring, 120, 60);
    tracker.handleFailure(run.number, QStringLiteral("late"));
    // A number that was never opened is treated like one that has ended.
    tracker.emitProgress(99, SyncPhase::connecting, 0, 0);
    test::drainEventLoop();

    // A failure for a closed run is dropped with the same message as a progress report, hence
    // three entries for two reports and one failure.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Progress emission dropped — no active run for startTime")).size(), 3);
    EXPECT_EQ(tracker.lastProgress(), before);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.values.size(), 1);
}

TEST_F(SyncProgressTrackerTest, AFailureTakesTheCountsOfItsOwnRunsLastValue) {
    TrackedRun first(tracker.startRun(start));
    // Never reports progress, so its failure has no earlier counts to take over.
    TrackedRun fresh(tracker.startRun(start));
    tracker.emitProgress(first.number, SyncPhase::transferring, 120, 50);
    // Another run reporting last does not lend it its counts.
    TrackedRun other(tracker.startRun(start));
    // After this the newest value in the tracker is 9 of 9. Taking the counts from there instead
    // of from the failing run would give 9 where 120 and 50 are expected.
    tracker.emitProgress(other.number, SyncPhase::transferring, 9, 9);

    tracker.handleFailure(first.number, QStringLiteral("The connection was lost."), SyncFailureCode::networkError);
    tracker.handleFailure(fresh.number, QStringLiteral("boom"), std::nullopt, QStringLiteral("rejectNotPinnedPeer"));
    test::drainEventLoop();

    ASSERT_EQ(first.values.size(), 2);
    const SyncProgress& failed = first.values[1];
    EXPECT_EQ(failed.phase, SyncPhase::failed);
    EXPECT_EQ(failed.total, 120);
    EXPECT_EQ(failed.applied, 50);
    EXPECT_EQ(failed.error, QStringLiteral("The connection was lost."));
    EXPECT_EQ(failed.failureCode, SyncFailureCode::networkError);
    // The clock has not moved, and zero elapsed time would estimate 0, so an empty field shows
    // that a failed value carries no estimate at all.
    EXPECT_FALSE(failed.estimatedTimeRemaining.has_value());
    EXPECT_FALSE(failed.filesPending);

    ASSERT_EQ(fresh.values.size(), 1);
    EXPECT_EQ(fresh.values[0].phase, SyncPhase::failed);
    // With no earlier value the counts fall back to zero, and the failure is still delivered.
    EXPECT_EQ(fresh.values[0].total, 0);
    EXPECT_EQ(fresh.values[0].applied, 0);
    EXPECT_EQ(fresh.values[0].failureReason, QStringLiteral("rejectNotPinnedPeer"));
    EXPECT_EQ(fresh.values[0].sessionId, fresh.number);
}

TEST_F(SyncProgressTrackerTest, ACancellationReachesOnlyTheGivenOpenRuns) {
    // No run is open yet, and 1 and 2 are the numbers the next two runs get. Cancelling them early
    // must leave no mark that would hit those runs once they open.
    tracker.markCancelled({1, 2});
    TrackedRun x(tracker.startRun(start));
    TrackedRun y(tracker.startRun(start));
    tracker.emitProgress(x.number, SyncPhase::transferring, 30, 10);

    tracker.markCancelled({x.number});
    test::drainEventLoop();

    // One progress value and one cancellation. The cancellation is a failed value that keeps the
    // 10 of 30 reached so far.
    ASSERT_EQ(x.values.size(), 2);
    EXPECT_EQ(x.values[1].phase, SyncPhase::failed);
    EXPECT_EQ(x.values[1].applied, 10);
    EXPECT_EQ(x.values[1].total, 30);
    // The run's last value carried no error, so neither does its cancellation.
    EXPECT_FALSE(x.values[1].error.has_value());
    EXPECT_TRUE(y.values.isEmpty());
    // Runs stay open until the repository ends them.
    EXPECT_FALSE(x.ended);
    EXPECT_TRUE(tracker.isOpen(x.number));
}

TEST_F(SyncProgressTrackerTest, RunsOpenedAtOneInstantAreNumberedApartAndEachEnds) {
    TrackedRun first(tracker.startRun(start));
    TrackedRun second(tracker.startRun(start));
    TrackedRun third(tracker.startRun(start));
    // Numbers count up from 1 in the order of opening, even though all three runs share one start
    // time.
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(third.number, 3);

    tracker.emitProgress(second.number, SyncPhase::completed, 4, 4);
    // Ends a run that never reported: its stream must close without delivering a value.
    tracker.endRun(first.number);
    tracker.endRun(second.number);
    test::drainEventLoop();

    EXPECT_TRUE(first.values.isEmpty());
    ASSERT_EQ(second.values.size(), 1);
    EXPECT_EQ(second.values[0].sessionId, 2);
    EXPECT_TRUE(first.ended);
    EXPECT_TRUE(second.ended);
    // Ending the two other runs leaves this one open, although it started at the same instant.
    EXPECT_FALSE(third.ended);
}

} // namespace
} // namespace tovrin
