// What keeps the shown sync progress from jumping backwards, the stalled-sync and retry timers of one
// status holder, and the status values the screens show.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"
#include "features/changelog_sync/presentation/state/sync_progress_manager_impl.h"
#include "features/changelog_sync/presentation/state/sync_state.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Checks three things behind the shown progress: the filter that drops outdated updates, the
// timers for stalled and repeated runs, and the status values with their texts. The filter
// compares an update with the last one it let through, first by run and then by counts and phase,
// and passes accepted ones to published. Timers run on a fake scheduler, so the tests step up to a
// deadline and then over it. The filter and the watchdog are shared within one test, and close()
// is what returns either of them to a fresh state.
const DateTime kFilterStart = DateTime::utc(2026, 5, 4, 10);

// Unless a test says otherwise, updates belong to session 6 and share one start time. They
// therefore count as the same run, and only phase and counts decide whether they are shown.
SyncProgress filterProgress(SyncPhase phase, qint64 total, qint64 applied, std::optional<qint64> session = 6,
                            DateTime startedAt = kFilterStart) {
    SyncProgress progress;
    progress.phase = phase;
    progress.total = total;
    progress.applied = applied;
    progress.sessionId = session;
    progress.startedAt = startedAt;
    return progress;
}

class SyncProgressFilterTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Built on the fake scheduler, so it has to be declared after it and before filter, which
    // takes the watchdog in its initializer.
    std::shared_ptr<SyncWatchdogService> watchdog = std::make_shared<SyncWatchdogService>(scheduler);
    QList<SyncState> published;
    SyncProgressManagerImpl filter{[this](SyncState state) { published.append(std::move(state)); }, watchdog,
                                   AppLogger::sync()};

    // Whether the progress was published as the newest state.
    bool shows(const SyncProgress& progress) {
        // Requires exactly one new entry as well as a matching last entry. Comparing the last
        // entry alone would also accept a dropped update that equals the one already shown.
        const qsizetype before = published.size();
        filter.emitInProgress(progress);
        return published.size() == before + 1 && published.last() == SyncState(SyncInProgress{progress});
    }
    qsizetype debugLines(const QString& message) const { return logs.withMessage(message).size(); }
};

TEST_F(SyncProgressFilterTest, ProgressOfAnOlderRunIsDroppedAndANewerOneTakesOver) {
    EXPECT_TRUE(shows(filterProgress(SyncPhase::transferring, 40, 10, 6)));
    EXPECT_FALSE(shows(filterProgress(SyncPhase::transferring, 40, 20, 5)));
    EXPECT_EQ(debugLines(QStringLiteral("Dropping progress from older session (F6 filter)")), 1);
    const LogEntry line = logs.withMessage(QStringLiteral("Dropping progress from older session (F6 filter)")).first();
    EXPECT_EQ((*line.data)["nextSessionId"].get<qint64>(), 5);
    EXPECT_EQ((*line.data)["activeSessionId"].get<qint64>(), 6);
    // A newer session is accepted although it goes from transferring back to connecting and from
    // 10 of 40 to 0 of 0. The run is compared before phase and counts, so a new run may start
    // over. From here session 7 is the active one, and session 6, accepted at first, is now the
    // older run.
    EXPECT_TRUE(shows(filterProgress(SyncPhase::connecting, 0, 0, 7)));
    EXPECT_EQ(filter.activeSessionId(), 7);
    EXPECT_FALSE(shows(filterProgress(SyncPhase::transferring, 40, 30, 6)));

    // Without a run number, the run's start time tells an older run.
    EXPECT_FALSE(shows(filterProgress(SyncPhase::applying, 5, 5, std::nullopt, kFilterStart.subtract(1s))));
    EXPECT_EQ(debugLines(QStringLiteral("Dropping progress from older session (F6 filter, startedAt)")), 1);
    EXPECT_TRUE(shows(filterProgress(SyncPhase::applying, 5, 5, std::nullopt, kFilterStart)));
}

TEST_F(SyncProgressFilterTest, AResetToZeroMidTransferAndABackwardPhaseAreDropped) {
    // after is an update that has to be accepted first, next is the one being judged against it,
    // and shown tells whether next gets through.
    struct Case {
        const char* name;
        SyncProgress after;
        SyncProgress next;
        bool shown;
    };
    // Zero counts are dropped only once something has been counted and the run has moved past
    // connecting. Connecting is let through after any phase listed here, even with the same
    // session number, since it opens a new attempt. fileTransferring after applying is a step
    // forward, so its smaller counts, 1 of 3 after 40 of 40, do no harm.
    const std::vector<Case> cases{
        {"(0,0) while transferring", filterProgress(SyncPhase::transferring, 40, 12),
         filterProgress(SyncPhase::transferring, 0, 0), false},
        {"(0,0) while moving files", filterProgress(SyncPhase::transferring, 40, 12),
         filterProgress(SyncPhase::fileTransferring, 0, 0), false},
        {"(0,0) of a new run", filterProgress(SyncPhase::transferring, 40, 12),
         filterProgress(SyncPhase::connecting, 0, 0), true},
        {"(0,0) after nothing was counted", filterProgress(SyncPhase::negotiating, 0, 0),
         filterProgress(SyncPhase::transferring, 0, 0), true},
        {"transferring after applying", filterProgress(SyncPhase::applying, 40, 40),
         filterProgress(SyncPhase::transferring, 40, 40), false},
        {"negotiating after transferring", filterProgress(SyncPhase::transferring, 40, 1),
         filterProgress(SyncPhase::negotiating, 0, 0), false},
        {"files after applying", filterProgress(SyncPhase::applying, 40, 40),
         filterProgress(SyncPhase::fileTransferring, 3, 1), true},
        {"connecting after applying", filterProgress(SyncPhase::applying, 40, 40),
         filterProgress(SyncPhase::connecting, 0, 0), true},
        {"the same phase further on", filterProgress(SyncPhase::transferring, 40, 12),
         filterProgress(SyncPhase::transferring, 40, 13), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a filter without memory. Otherwise the refused step of "transferring
        // after applying" would leave applying as the last phase, and the next case, which begins
        // with transferring, would already fail at its first update.
        test::await(filter.close());
        ASSERT_TRUE(shows(c.after));
        EXPECT_EQ(shows(c.next), c.shown);
    }
    const QList<LogEntry> zero =
        logs.withMessage(QStringLiteral("Dropping (0,0) zero-reset progress mid-transfer (F4 filter)"));
    // The two entries come from the first two cases. "negotiating after transferring" also carries
    // zero counts but is logged as a backward phase, so it appears in the second list below and
    // not in this one.
    ASSERT_EQ(zero.size(), 2);
    EXPECT_EQ((*zero[1].data)["phase"].get<QString>(), QStringLiteral("fileTransferring"));
    const QList<LogEntry> backward = logs.withMessage(QStringLiteral("Dropping backward phase transition (F5 filter)"));
    ASSERT_EQ(backward.size(), 2);
    EXPECT_EQ((*backward[0].data)["from"].get<QString>(), QStringLiteral("applying"));
    EXPECT_EQ((*backward[0].data)["to"].get<QString>(), QStringLiteral("transferring"));
}

TEST_F(SyncProgressFilterTest, TheStallTimerRunsThirtySecondsAfterItsLastArming) {
    int stalls = 0;
    watchdog->scheduleSyncWatchdog([&] { ++stalls; });
    scheduler->advance(29s);
    // Armed again at 29 s, one second before the first deadline. At 58 s nothing has fired, which
    // shows that the first timer is gone, and at 59 s, which is 29 + 30, the second one fires.
    watchdog->scheduleSyncWatchdog([&] { ++stalls; });
    scheduler->advance(29s);
    EXPECT_EQ(stalls, 0);
    scheduler->advance(1s);
    EXPECT_EQ(stalls, 1);

    watchdog->scheduleSyncWatchdog([&] { ++stalls; });
    // Cancelling drops the armed timer for good: 60 s later, twice its delay, the count is still
    // 1.
    watchdog->cancelWatchdogs();
    scheduler->advance(60s);
    EXPECT_EQ(stalls, 1);

    int trailing = 0;
    watchdog->scheduleTrailingProgressEmit([&] { ++trailing; });
    scheduler->advance(79ms);
    // A second request 79 ms after the first, just inside the 80 ms delay. By 159 ms both
    // deadlines have passed, yet there is a single emit, so a burst of updates is folded together.
    watchdog->scheduleTrailingProgressEmit([&] { ++trailing; });
    scheduler->advance(80ms);
    EXPECT_EQ(trailing, 1);
}

TEST_F(SyncProgressFilterTest, RetriesAreForUserStartedRunsAndStopAfterFour) {
    int retries = 0;
    // Refused because no run has been marked as user-started. An automatic run gets no retry from
    // here.
    EXPECT_FALSE(watchdog->tryScheduleRetry(2s, [&] { ++retries; }));
    watchdog->markManualSync();
    // The count goes up when a retry is scheduled, not when it fires, so four calls use up the
    // allowance even though no time passes between them.
    for (int i = 1; i <= SyncWatchdogService::kMaxRetries; ++i) {
        ASSERT_TRUE(watchdog->tryScheduleRetry(2s, [&] { ++retries; }));
        EXPECT_EQ(watchdog->retryCount(), i);
    }
    // Each scheduling replaced the pending retry: one fires.
    scheduler->advance(2s);
    EXPECT_EQ(retries, 1);
    // The fifth request is refused, and the refusal also clears the manual mark and the count. A
    // later run has to be marked again and then starts with its full number of retries.
    EXPECT_FALSE(watchdog->tryScheduleRetry(2s, [&] { ++retries; }));
    EXPECT_FALSE(watchdog->isManualSync());
    EXPECT_EQ(watchdog->retryCount(), 0);

    // Resetting the state leaves an armed retry in place; closing cancels every timer.
    watchdog->markManualSync();
    ASSERT_TRUE(watchdog->tryScheduleRetry(5s, [&] { ++retries; }));
    watchdog->resetRetryState();
    scheduler->advance(5s);
    EXPECT_EQ(retries, 2);
    watchdog->markManualSync();
    ASSERT_TRUE(watchdog->tryScheduleRetry(5s, [&] { ++retries; }));
    int stalls = 0;
    watchdog->scheduleSyncWatchdog([&] { ++stalls; });
    // Unlike resetRetryState above, close() takes the armed timers with it: the 5 s retry and the
    // 30 s stall timer both stay silent through the following 60 s.
    test::await(watchdog->close());
    scheduler->advance(60s);
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(stalls, 0);
    EXPECT_FALSE(watchdog->isManualSync());
}

TEST(SyncStateTest, EqualityNamesAndTheTextsOfFailures) {
    EXPECT_EQ(defaultSyncIdleState(), SyncState(SyncIdle{}));
    EXPECT_TRUE(std::get<SyncIdle>(defaultSyncIdleState()).baselineKnown);
    // The two failures differ only in their last field, 1 against 2. It has to take part in
    // equality, or a repeated failure would look like no change at all.
    EXPECT_NE(SyncState(SyncFailure{SyncFailureReason::notPaired, QStringLiteral("x"), std::nullopt, 1}),
              SyncState(SyncFailure{SyncFailureReason::notPaired, QStringLiteral("x"), std::nullopt, 2}));
    EXPECT_NE(SyncState(SyncReceiving{}), SyncState(SyncIdle{}));
    EXPECT_EQ(syncStateName(SyncRetrying{}), QStringLiteral("SyncRetrying"));
    EXPECT_EQ(SyncRetrying{}.maxAttempts, 4);

    EXPECT_EQ(syncFailureReasonFor(SyncFailureCode::networkError), SyncFailureReason::networkError);
    // Not every failure code has a reason to show. A code without one gives an empty result, just
    // like a missing code, so callers have to handle the empty case.
    EXPECT_EQ(syncFailureReasonFor(SyncFailureCode::accessDenied), std::nullopt);
    EXPECT_EQ(syncFailureReasonFor(std::nullopt), std::nullopt);

    struct Case {
        SyncPairingGateReason gate;
        const char* message;
        SyncFailureReason reason;
    };
    // Several gate reasons share one failure reason, so the message carries what the user can do
    // next. readyMutual is not a refusal and stands for the fallback: an unexpected reason still
    // gives a text and the reason unknown.
    const std::vector<Case> cases{
        {SyncPairingGateReason::pendingDiscovery,
         "Peer has not announced this project yet. Ask the peer to open the same project and retry.",
         SyncFailureReason::noSharedProject},
        {SyncPairingGateReason::rejectOffline, "Peer is offline. Bring the peer online and retry.",
         SyncFailureReason::peerOffline},
        {SyncPairingGateReason::rejectRemotePinnedMismatch,
         "Peer is currently pinned to another device. Re-open Synced devices on both sides and pair again.",
         SyncFailureReason::notPaired},
        {SyncPairingGateReason::pendingGrace, "Pairing update is still propagating. Wait a moment and retry sync.",
         SyncFailureReason::notPaired},
        {SyncPairingGateReason::readyMutual, "Sync gate was blocked in an unexpected state.",
         SyncFailureReason::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(syncPairingGateReasonName(c.gate).toStdString());
        const SyncGateFeedback feedback = syncGateFeedbackFor(c.gate);
        EXPECT_EQ(feedback.message, QString::fromUtf8(c.message));
        EXPECT_EQ(feedback.reason, c.reason);
    }
}

} // namespace
} // namespace tovrin
