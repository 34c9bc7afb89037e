// The per-peer sync lock in virtual time: one run per peer, waiters told they did not run, the watchdog
// that frees a stuck hold, and the run's own progress as its heartbeat.

#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/error/exceptions.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The counter keys and log data below spell these ids out as literals, for example
// {peerId=peer-P}, so changing the text here means changing those strings too.
const QString kPeer = QStringLiteral("peer-P");
const QString kOtherPeer = QStringLiteral("peer-Q");

// An action that runs until the test ends it, or fails it.
struct HeldAction {
    // Completing this future is the only thing that ends the action, so a test decides at which
    // virtual moment the hold is over.
    Completer<void> gate;
    bool started = false;

    // The returned lambda is a plain function, not a coroutine: it sets the flag and hands back
    // the gate's future when the lock calls it. It captures this, so the HeldAction has to be
    // alive and unmoved at the time of that call.
    PerPeerSyncMutex::Action action() {
        return [this]() -> QCoro::Task<void> {
            started = true;
            auto ended = gate.future();
            return ended;
        };
    }
    void finish() { gate.complete(); }
    // Ends the run with a StateError, whose text the tests expect back unchanged as the error of
    // the holder and of the waiter.
    void fail(const QString& message) { gate.completeError(std::make_exception_ptr(StateError(message))); }
};

// How one runExclusive call ended, and what the lock looked like when it did.
struct LockOutcome {
    bool finished = false;
    // Stays empty when the call threw, which keeps a failed call apart from false, the answer for
    // a caller whose action was not run.
    std::optional<bool> ran;
    std::optional<QString> error;
    // Sampled as soon as the caller resumes. True means that someone holds the peer at that
    // moment, which can be a different, newer holder.
    bool peerHeldAtEnd = false;
};

// Lock, metrics, log capture and timers share one fake scheduler and its wall clock, so hold times
// and watchdog deadlines come out as exact numbers and nothing really waits.
class PerPeerSyncMutexTest : public ::testing::Test {
protected:
    // Starts a call without waiting for it. The outcome is shared with the detached coroutine, so
    // the test can inspect it while the call is still pending, and a test that ignores the
    // returned pointer does not cut the record's life short.
    std::shared_ptr<LockOutcome> run(const QString& peer, PerPeerSyncMutex::Action action,
                                     const QString& name = QStringLiteral("auto-sync")) {
        auto outcome = std::make_shared<LockOutcome>();
        detach(drive(mutex.runExclusive(peer, std::move(action), name), outcome, &mutex, peer));
        return outcome;
    }
    // The parameters are taken by value because the coroutine outlives the call to run() and needs
    // its own copies in its frame. The lock is a bare pointer that is read once the task ends,
    // which is why the tests finish their held actions and flush before the fixture is destroyed.
    static QCoro::Task<void> drive(QCoro::Task<bool> task, std::shared_ptr<LockOutcome> outcome, PerPeerSyncMutex* lock,
                                   QString peer) {
        try {
            outcome->ran = co_await std::move(task);
        } catch (const std::exception& error) {
            // Turning the exception into data keeps it out of the detached task, so whatever shows
            // up in uncaught comes from the lock and not from this helper.
            outcome->error = QString::fromUtf8(error.what());
        }
        outcome->peerHeldAtEnd = lock->isInFlight(peer);
        // Set last, so a test that sees finished can rely on the other fields being filled in.
        outcome->finished = true;
    }

    // A counter that was never incremented is missing from the snapshot; reading it as 0 lets a
    // test assert that an event did not happen.
    qint64 counter(const QString& key) const {
        const Json counters = metrics->snapshot().at("counters");
        const std::string name = key.toStdString();
        return counters.contains(name) ? counters.at(name).get<qint64>() : 0;
    }
    // Gives a null Json when there is no such entry or it carries no data, so a comparison with
    // expected data fails as an ordinary mismatch.
    Json lastData(const QString& message) const {
        const auto entries = logs.withMessage(message);
        return entries.isEmpty() ? Json() : entries.last().data.value_or(Json());
    }

    test::UncaughtErrors uncaught;
    // Declared ahead of the log capture, the metrics and the mutex because their initialisers use
    // it, and members are built in declaration order.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture logs{scheduler->wallClock()};
    std::shared_ptr<SyncMetricsRecorderImpl> metrics =
        std::make_shared<SyncMetricsRecorderImpl>(scheduler->wallClock());
    std::vector<QString> cancelled;
    // The mutex gets a lambda that looks this member up on each call, so a test can put another
    // callback here after the mutex has been built.
    std::function<void(const QString&)> onForceRelease = [this](const QString& peer) { cancelled.push_back(peer); };
    PerPeerSyncMutex mutex{metrics, [this](const QString& peer) { onForceRelease(peer); }, scheduler->wallClock(),
                           scheduler};
};

// The waiter gets false instead of a run of its own. Only the holder counts as acquired and
// released; the waiter adds one contended count and one "joining" log line.
TEST_F(PerPeerSyncMutexTest, ASecondCallerNeverRunsAndIsToldSoWhenTheFirstEndsWithTheLockFree) {
    HeldAction first;
    HeldAction second;
    const auto holder = run(kPeer, first.action());
    const auto waiter = run(kPeer, second.action(), QStringLiteral("manual-sync"));
    scheduler->advance(10s);
    EXPECT_TRUE(first.started);
    EXPECT_FALSE(waiter->finished);
    EXPECT_TRUE(mutex.isInFlight(kPeer));
    EXPECT_EQ(mutex.inFlightCount(), 1);

    first.finish();
    scheduler->flush();
    ASSERT_TRUE(holder->finished);
    ASSERT_TRUE(waiter->finished);
    EXPECT_EQ(holder->ran, true);
    EXPECT_EQ(waiter->ran, false);
    EXPECT_FALSE(second.started);
    // The waiter wakes after the holder's release bookkeeping.
    EXPECT_FALSE(waiter->peerHeldAtEnd);
    EXPECT_EQ(mutex.inFlightCount(), 0);

    EXPECT_EQ(counter(QStringLiteral("sync.mutex.contended{peerId=peer-P}")), 1);
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.acquired{peerId=peer-P}")), 1);
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.released{peerId=peer-P}")), 1);
    // The action ends after the clock has moved 10 s, and flush adds no time, so the hold is
    // exactly 10000 ms.
    EXPECT_EQ(metrics->snapshot().at("durations").at("sync.mutex.hold_ms").at("last").get<qint64>(), 10000);
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_MUTEX] joining in-flight sync")).size(), 1);
    EXPECT_EQ(lastData(QStringLiteral("[SYNC_MUTEX] joining in-flight sync")), (Json{{"peerId", "peer-P"}}));
    EXPECT_EQ(lastData(QStringLiteral("[SYNC_MUTEX] released")), (Json{{"peerId", "peer-P"}, {"heldMs", 10000}}));
    EXPECT_TRUE(cancelled.empty());
}

// The lock is kept per peer: a hold on one does not delay the other. The inFlight value in the log
// includes the hold just taken, hence 1 and then 2.
TEST_F(PerPeerSyncMutexTest, RunsWithTwoPeersGoSideBySide) {
    HeldAction withP;
    HeldAction withQ;
    const auto p = run(kPeer, withP.action());
    const auto q = run(kOtherPeer, withQ.action());
    scheduler->flush();
    EXPECT_TRUE(withP.started);
    EXPECT_TRUE(withQ.started);
    EXPECT_EQ(mutex.inFlightCount(), 2);
    const auto acquired = logs.withMessage(QStringLiteral("[SYNC_MUTEX] acquired"));
    ASSERT_EQ(acquired.size(), 2);
    EXPECT_EQ(acquired[0].data, (Json{{"peerId", "peer-P"}, {"inFlight", 1}}));
    EXPECT_EQ(acquired[1].data, (Json{{"peerId", "peer-Q"}, {"inFlight", 2}}));
    // Ended in the opposite order to the start, so neither release may depend on the other hold.
    withQ.finish();
    withP.finish();
    scheduler->flush();
    EXPECT_EQ(p->ran, true);
    EXPECT_EQ(q->ran, true);
    EXPECT_EQ(mutex.inFlightCount(), 0);
}

// The exception is passed to both callers, so a waiter sees the failure of a run it did not start.
// The release is still counted, as after a normal end.
TEST_F(PerPeerSyncMutexTest, AFailedActionReachesItsHolderAndWaitersOnlyAndFreesTheLock) {
    HeldAction failing;
    const auto holder = run(kPeer, failing.action());
    HeldAction never;
    const auto waiter = run(kPeer, never.action());
    failing.fail(QStringLiteral("peer vanished"));
    scheduler->flush();
    ASSERT_TRUE(holder->finished);
    ASSERT_TRUE(waiter->finished);
    EXPECT_EQ(holder->error, QStringLiteral("peer vanished"));
    EXPECT_EQ(waiter->error, QStringLiteral("peer vanished"));
    EXPECT_FALSE(mutex.isInFlight(kPeer));
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.released{peerId=peer-P}")), 1);
    // Both callers received the error, so no extra copy of it may surface as an unhandled one.
    EXPECT_TRUE(uncaught.messages.empty());
}

// With no waiter, whatever the lock keeps for waiters has nobody to consume its error; that must
// not turn into an unhandled-error report while the holder still gets the exception.
TEST_F(PerPeerSyncMutexTest, AFailureWithNobodyWaitingIsNotReportedAsUnhandled) {
    HeldAction failing;
    const auto holder = run(kPeer, failing.action());
    failing.fail(QStringLiteral("socket closed"));
    scheduler->flush();
    ASSERT_TRUE(holder->finished);
    EXPECT_EQ(holder->error, QStringLiteral("socket closed"));
    EXPECT_FALSE(mutex.isInFlight(kPeer));
    EXPECT_TRUE(uncaught.messages.empty());
}

// The two advances, 119999 ms and then 1 ms, pin the deadline to the exact millisecond.
TEST_F(PerPeerSyncMutexTest, WithoutATouchFor120SecondsTheWatchdogFreesTheLockAndCancelsTheRun) {
    HeldAction stuck;
    const auto holder = run(kPeer, stuck.action());
    HeldAction never;
    const auto waiter = run(kPeer, never.action(), QStringLiteral("manual-sync"));
    scheduler->advance(119999ms);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_TRUE(mutex.isInFlight(kPeer));

    scheduler->advance(1ms);
    EXPECT_EQ(cancelled, std::vector<QString>{kPeer});
    ASSERT_TRUE(waiter->finished);
    // A forced release answers the waiter with false while the old action is still running, so
    // false does not tell the waiter that the other run has ended.
    EXPECT_EQ(waiter->ran, false);
    EXPECT_FALSE(holder->finished);
    EXPECT_EQ(mutex.inFlightCount(), 0);
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.watchdog_fired{peerId=peer-P}")), 1);
    const auto fired = logs.withMessage(QStringLiteral("[SYNC_MUTEX] watchdog force-released after stuck hold"));
    ASSERT_EQ(fired.size(), 1);
    EXPECT_EQ(fired[0].level, LogLevel::error);
    // The hold time equals the idle limit because nothing touched the lock; the absolute limit of
    // 2100000 ms is 35 minutes.
    EXPECT_EQ(fired[0].data, (Json{{"peerId", "peer-P"},
                                   {"heldMs", 120000},
                                   {"maxHoldMs", 120000},
                                   {"absoluteMaxHoldMs", 2100000},
                                   {"operationName", "auto-sync"}}));

    // The cancelled run ends later: it counts its own release and rethrows nothing.
    stuck.finish();
    scheduler->flush();
    EXPECT_EQ(holder->ran, true);
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.released{peerId=peer-P}")), 1);
}

// Times count from the acquisition, which happens at elapsed zero. The expected release is the
// last touch plus 120 s, but no later than 2100 s.
struct TouchCase {
    // Becomes part of the generated test name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::vector<std::chrono::milliseconds> touches; // after acquisition
    std::chrono::milliseconds releasedAt;
};

class PerPeerSyncMutexTouchTest : public PerPeerSyncMutexTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(PerPeerSyncMutexTouchTest, TheWatchdogFiresAtItsDueTime) {
    HeldAction stuck;
    const auto holder = run(kPeer, stuck.action());
    scheduler->flush();
    for (const auto at : GetParam().touches) {
        // The scheduler takes a step and not a point in time, so the absolute touch time is turned
        // into the distance still to go.
        scheduler->advance(at - scheduler->elapsed());
        ASSERT_TRUE(mutex.isInFlight(kPeer)) << "released before the touch at " << at.count() << " ms";
        mutex.touch(kPeer);
    }
    // Stopping 1 ms short and then taking the last step shows that the release comes neither early
    // nor late.
    scheduler->advance(GetParam().releasedAt - 1ms - scheduler->elapsed());
    EXPECT_TRUE(mutex.isInFlight(kPeer));
    EXPECT_TRUE(cancelled.empty());
    scheduler->advance(1ms);
    EXPECT_FALSE(mutex.isInFlight(kPeer));
    EXPECT_EQ(cancelled, std::vector<QString>{kPeer});
    stuck.finish();
    scheduler->flush();
}

// Gaps of at most 60 s keep the 120 s idle limit from firing between touches. The strict
// comparison avoids adding the last time twice: for 1980000 the loop stops at 1920000 and the
// final push adds 1980000 once.
std::vector<std::chrono::milliseconds> everyMinuteUntil(std::chrono::milliseconds last) {
    std::vector<std::chrono::milliseconds> touches;
    for (auto at = 60000ms; at < last; at += 60000ms) {
        touches.push_back(at);
    }
    touches.push_back(last);
    return touches;
}

// Worked out: 100 + 120 = 220 s; 2050 + 120 = 2170 s, cut to 2100 s; 1980 + 120 = 2100 s, where
// both limits meet; 1970 + 120 = 2090 s, where the idle limit still comes first.
INSTANTIATE_TEST_SUITE_P(
    Touches, PerPeerSyncMutexTouchTest,
    ::testing::Values(TouchCase{"OneTouchAt100sMovesTheWatchdogTo220s", {100000ms}, 220000ms},
                      TouchCase{"TouchedUntil2050sReleasedAt2100s", everyMinuteUntil(2050000ms), 2100000ms},
                      TouchCase{"TouchedUntil1980sStillReleasedAt2100s", everyMinuteUntil(1980000ms), 2100000ms},
                      TouchCase{"TouchedUntil1970sReleasedAt2090s", everyMinuteUntil(1970000ms), 2090000ms}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PerPeerSyncMutexTest, ATouchAtTheAbsoluteLimitFiresAtOnce) {
    HeldAction stuck;
    run(kPeer, stuck.action());
    // Touches 100 s apart stay inside the 120 s idle limit, so the hold survives up to the last
    // one at 2000 s.
    for (auto at = 100000ms; at <= 2000000ms; at += 100000ms) {
        scheduler->advance(at - scheduler->elapsed());
        mutex.touch(kPeer);
    }
    // The touch at 2000 s arms only the 100 s left of the limit.
    scheduler->advance(2099999ms - scheduler->elapsed());
    ASSERT_TRUE(mutex.isInFlight(kPeer));
    scheduler->advance(1ms);
    EXPECT_FALSE(mutex.isInFlight(kPeer));

    // A new hold, touched at exactly 2100 s by a clock that jumped: zero delay.
    HeldAction next;
    run(kPeer, next.action());
    scheduler->flush();
    // This moves the wall clock directly instead of going through scheduler->advance, so the hold
    // already measures 2100 s when the touch works out how much of the limit is left.
    scheduler->wallClock()->advance(std::chrono::seconds(2100));
    mutex.touch(kPeer);
    scheduler->flush();
    EXPECT_FALSE(mutex.isInFlight(kPeer));
    EXPECT_EQ(cancelled, (std::vector<QString>{kPeer, kPeer}));
    stuck.finish();
    next.finish();
    scheduler->flush();
}

// Releasing has to check which hold is ending and not just which peer. Timeline: the old run
// starts at 0 s, is freed at 120 s, the newer one acquires at 120 s, and the old action ends at
// 150 s.
TEST_F(PerPeerSyncMutexTest, AForceReleasedHolderEndingLaterLeavesTheNewerHolderAndItsWatchdog) {
    HeldAction old;
    const auto oldHolder = run(kPeer, old.action());
    scheduler->advance(120s);
    ASSERT_EQ(cancelled.size(), 1U);

    HeldAction newer;
    const auto newHolder = run(kPeer, newer.action());
    scheduler->advance(30s);
    ASSERT_TRUE(newer.started);
    old.finish();
    scheduler->flush();
    ASSERT_TRUE(oldHolder->finished);
    EXPECT_EQ(oldHolder->ran, true);
    // The peer is held here by the newer run; false would mean that the old one had removed a lock
    // it no longer owned.
    EXPECT_TRUE(oldHolder->peerHeldAtEnd);
    EXPECT_TRUE(mutex.isInFlight(kPeer));
    // The old holder still counts and logs its own release, with its own hold time.
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.released{peerId=peer-P}")), 1);
    EXPECT_EQ(lastData(QStringLiteral("[SYNC_MUTEX] released")), (Json{{"peerId", "peer-P"}, {"heldMs", 150000}}));

    // A third caller still waits on the newer holder, whose watchdog still runs from its acquisition.
    HeldAction never;
    const auto waiter = run(kPeer, never.action());
    // The newer hold began at 120 s and is due at 240 s. The clock stands at 150 s, so 89999 ms
    // leads to the last millisecond before that.
    scheduler->advance(89999ms);
    EXPECT_FALSE(waiter->finished);
    scheduler->advance(1ms);
    EXPECT_EQ(cancelled.size(), 2U);
    ASSERT_TRUE(waiter->finished);
    EXPECT_EQ(waiter->ran, false);
    newer.finish();
    scheduler->flush();
    EXPECT_EQ(newHolder->ran, true);
}

TEST_F(PerPeerSyncMutexTest, AFailingForceReleaseCallbackIsLoggedAndTheReleaseCompletes) {
    // Replaced before the watchdog fires; the exception is thrown inside the lock's own timer
    // handling, where no caller could catch it.
    onForceRelease = [](const QString&) { throw StateError(QStringLiteral("repository gone")); };
    HeldAction stuck;
    run(kPeer, stuck.action());
    scheduler->advance(120s);
    // The peer is free although the callback threw, so a broken callback cannot keep it locked.
    EXPECT_FALSE(mutex.isInFlight(kPeer));
    const auto failed = logs.withMessage(QStringLiteral("[SYNC_MUTEX] onForceRelease callback failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::warning);
    EXPECT_EQ(failed[0].data, (Json{{"peerId", "peer-P"}, {"error", "repository gone"}}));
    EXPECT_TRUE(uncaught.messages.empty());
    stuck.finish();
    scheduler->flush();
}

TEST_F(PerPeerSyncMutexTest, TouchingAPeerWithoutALockDoesNothing) {
    mutex.touch(kPeer);
    mutex.heartbeatFor(kOtherPeer)();
    // A touch must not arm a watchdog for a hold that does not exist; a leftover timer would show
    // up here.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    EXPECT_EQ(mutex.inFlightCount(), 0);
}

// The run lasts 300 + 2 × 110 = 520 s, more than four times the idle limit, and survives only
// because its own progress keeps touching the lock.
TEST_F(PerPeerSyncMutexTest, ARunWhoseProgressTouchesItsLockIsNotForceReleasedWithNoStatusHolder) {
    std::vector<qint64> heard;
    StreamController<int> files;
    Subscription fileHeartbeat;
    const auto holder = run(kPeer, [&]() -> QCoro::Task<void> {
        // The wrapper touches the lock and still passes the values on, so the inner callback hears
        // all ten steps.
        const std::function<void(qint64, qint64)> progress =
            mutex.touchingEach(kPeer, [&heard](qint64 total, qint64 done) { heard.push_back(done * 100 / total); });
        // The subscription is stored outside the action, so it stays in place for as long as the
        // test runs.
        fileHeartbeat = mutex.touchOnEach(kPeer, files.stream());
        // Steady progress for 300 s: a batch every 30 s, then a file acknowledgement awaited for 110 s.
        for (int step = 1; step <= 10; ++step) {
            co_await scheduler->delay(std::chrono::milliseconds(30000));
            progress(10, step);
        }
        // Each wait is 110 s, just under the limit. Without the touch from the first file at 410
        // s, the watchdog armed at 300 s would fire at 420 s, in the middle of the second wait.
        for (int chunk = 0; chunk < 2; ++chunk) {
            co_await scheduler->delay(std::chrono::milliseconds(110000));
            files.add(chunk);
        }
    });
    scheduler->advance(300s);
    EXPECT_EQ(heard.size(), 10U);
    EXPECT_TRUE(mutex.isInFlight(kPeer));
    scheduler->advance(220s);
    ASSERT_TRUE(holder->finished);
    EXPECT_EQ(holder->ran, true);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(counter(QStringLiteral("sync.mutex.watchdog_fired{peerId=peer-P}")), 0);
}

TEST_F(PerPeerSyncMutexTest, AHeartbeatOutlivingTheLockDoesNothing) {
    std::function<void()> heartbeat;
    {
        // The lock is destroyed at the end of this block while the heartbeat is still held
        // outside, so the heartbeat must notice that its lock is gone. The force-release callback
        // is left empty.
        PerPeerSyncMutex shortLived{metrics, {}, scheduler->wallClock(), scheduler};
        heartbeat = shortLived.heartbeatFor(kPeer);
    }
    heartbeat();
    EXPECT_TRUE(uncaught.messages.empty());
}

} // namespace
} // namespace tovrin
