// The sync status of the open project as the user sees it: user runs, their retries and stalls, runs that
// arrive without the user, and the inert holder of a build without sync.

#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/detach.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/changelog_sync/presentation/state/sync_cubit_impl.h"
#include "features/changelog_sync/presentation/state/sync_status_test_doubles.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_retry_jitter.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_changelog_datasource.h"
#include "support/stub_discovery_repository.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The fixture pins peer-a for project-1. peer-b is never pinned, so a start with it is held back
// even though holderMutualPeer makes it look fully paired from its side.
const QString kHolderPeer = QStringLiteral("peer-a");
const QString kHolderOtherPeer = QStringLiteral("peer-b");
const QString kHolderProject = QStringLiteral("project-1");
const QString kHolderOtherProject = QStringLiteral("project-2");
const QString kHolderLocal = QStringLiteral("device-local");

// The engine: each run's progress is driven by the test.
class ScriptedEngine final : public NoOpSyncRepository {
public:
    // Makes a new progress stream for each start and keeps the older ones. A failing start throws
    // before anything is recorded, so starts counts only the runs that really began.
    Stream<SyncProgress> startSync(const Peer& peer, const QString& projectId) override {
        if (failStartWith) {
            throw std::runtime_error(failStartWith->toStdString());
        }
        // Peer and project are joined as "peer-a|project-1", so one comparison checks both the
        // target and the number of starts.
        starts.append(peer.id.value() + QLatin1Char('|') + projectId);
        runs.push_back(std::make_shared<StreamController<SyncProgress>>());
        return runs.back()->stream();
    }
    // Only notes who was cancelled and reports success. The run's stream stays open, so it is up
    // to the holder to stop listening; a test can still send late progress through it.
    QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString> peerId, bool) override {
        cancels.append(peerId.value_or(QStringLiteral("<all>")));
        co_return Right(Unit{});
    }
    // Refers to the latest run and needs at least one recorded start, since back() on an empty
    // vector is undefined.
    StreamController<SyncProgress>& run() { return *runs.back(); }

    // While set, startSync throws with this text; reset it to let starts through again.
    std::optional<QString> failStartWith;
    QStringList starts;
    QStringList cancels;
    std::vector<std::shared_ptr<StreamController<SyncProgress>>> runs;
};

// Counts the rediscovery calls and can hold or fail a re-announcement, so a test can stop a
// recovery halfway.
class AnnouncingDiscovery final : public test::StubDiscoveryRepository {
public:
    // Announces the id that holderMutualPeer names as its pin. Pairing counts as mutual only when
    // these two agree.
    std::optional<LocalDeviceInfo> currentAnnouncement() const override {
        return LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = kHolderLocal});
    }
    QList<Peer> currentPeers() const override { return peers; }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    // The call is counted first, then it waits if held, and only then is the failure flag read. A
    // test can therefore decide on the outcome while the call is still waiting.
    QCoro::Task<void> republishNow() override {
        ++republishes;
        if (republishHeld) {
            // A copy, because the test resets the optional right after completing it; a reference
            // into it would not outlive that reset.
            const Completer<void> held = *republishHeld;
            co_await held.future();
        }
        if (failRepublish) {
            throw std::runtime_error("announcement rejected");
        }
    }
    QList<Peer> peers;
    int refreshes = 0;
    int republishes = 0;
    std::optional<Completer<void>> republishHeld;
    bool failRepublish = false;
};

// A peer that is online, announces the project and pins this device for it.
Peer holderMutualPeer(const QString& id = kHolderPeer) {
    Peer peer = test::PeerSeed{id, QStringLiteral("Workshop PC"), QStringLiteral("u")};
    peer.status = PeerStatus::online;
    peer.projectIds = {kHolderProject};
    // The pin names this device for this project only, so the peer is not mutual for any other
    // project.
    peer.remotePinnedDevicesByProject = ProjectPins{{kHolderProject, kHolderLocal}};
    // The count the peer advertises. It comes back in the completion test as the stored synced
    // count, when the run itself reports none.
    peer.changelogCounts = ProjectCounts{{kHolderProject, 42}};
    return peer;
}

// startedAt stays unset here. The fixture's progress() fills it in; code that sends a value by
// another way has to set it itself where it matters.
SyncProgress holderProgress(SyncPhase phase, qint64 applied = 0, qint64 total = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    progress.total = total;
    return progress;
}

SyncProgress holderFailure(SyncFailureCode code, const QString& error) {
    SyncProgress progress = holderProgress(SyncPhase::failed);
    progress.failureCode = code;
    progress.error = error;
    return progress;
}

// Runs a real holder over scripted neighbours on a fake clock. Tests act through startTap,
// progress, advance or the scripted streams, and then read holder->state() or the recorded states.
// No real time passes: waits end only when the scheduler is advanced.
class SyncCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both clocks start at the same instant and are then moved by the same five minutes. The
        // pin is thus older than whatever the holder does, and times from the two sources stay
        // comparable.
        hybrid->current = scheduler->wallClock()->now().toUtc();
        test::await(pins->pinDeviceForProject(kHolderProject, kHolderPeer));
        hybrid->current = hybrid->current.add(std::chrono::minutes(5));
        scheduler->advance(5min);
        // Has to exist before make(), which hands the pointer to the holder. The fixture keeps its
        // own reference, so tests can ask who holds a peer's lock.
        mutex = std::make_shared<PerPeerSyncMutex>(
            metrics, [](const QString&) {}, scheduler->wallClock(), scheduler, AppLogger::sync());
        holder = make();
        // Subscribed before a test does anything, so seen holds the published states in order,
        // including short ones that state() no longer shows.
        seenSubscription = holder->stream().listen([this](const SyncState& state) { seen.append(state); });
    }
    // The listener goes first, because it writes into this fixture. The holder is then closed
    // before it is released, and the last drain lets work that is already queued finish while the
    // members it uses still exist.
    void TearDown() override {
        seenSubscription.cancel();
        if (holder) {
            test::await(holder->close());
        }
        holder.reset();
        test::drainEventLoop();
    }

    // Start and cancel share one engine, and the watchdog, the retries and the clock share one
    // scheduler, so a single advance() moves them all together.
    std::shared_ptr<SyncCubitImpl> make() {
        SyncCubitImpl::Dependencies deps;
        deps.startSync = std::make_shared<StartSync>(engine);
        deps.cancelSync = std::make_shared<CancelSync>(engine);
        deps.pins = pins;
        deps.discovery = discovery;
        // Read anew at each call, so a test can replace discoveryState after the holder has been
        // made.
        deps.discoveryState = [this] { return discoveryState; };
        deps.discoveryStates = discoveryStates.stream();
        deps.requestHandler = incoming;
        deps.autoTrigger = trigger;
        deps.mutex = mutex;
        deps.changelogs = changelogs;
        deps.metrics = metrics;
        deps.watchdog = std::make_shared<SyncWatchdogService>(scheduler);
        deps.scheduler = scheduler;
        deps.wallClock = scheduler->wallClock();
        deps.jitter = jitter;
        deps.log = AppLogger::sync();
        return std::make_shared<SyncCubitImpl>(std::move(deps));
    }

    // Work moves between the fake scheduler and the Qt event loop: a flush can post events, and
    // handling these can schedule more. The second round catches what the first one set off.
    void settle() {
        scheduler->flush();
        test::drainEventLoop();
        scheduler->flush();
        test::drainEventLoop();
    }
    // The clock moves first, then everything that came due is carried out, so expectations right
    // after this call see the result.
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        settle();
    }
    // Detached and not awaited: a start lasts as long as its run, and the run ends only through
    // progress the test sends afterwards. Awaiting it here would never return.
    void startTap(const Peer& peer = holderMutualPeer()) {
        detach(holder->startSync(peer, kHolderProject));
        settle();
    }
    // Sends to the latest run and stamps the current fake time as its start, as the tests would
    // otherwise have to do by hand.
    void progress(const SyncProgress& value) {
        SyncProgress stamped = value;
        stamped.startedAt = scheduler->wallClock()->now().toUtc();
        engine->run().add(stamped);
        settle();
    }
    // Gives the published states of one kind in order. Useful for states that are replaced at
    // once, such as progress directly before a completion.
    template <typename S>
    QList<S> seenOf() const {
        QList<S> list;
        for (const SyncState& state : seen) {
            if (const auto* s = std::get_if<S>(&state)) {
                list.append(*s);
            }
        }
        return list;
    }

    // Declared first and so destroyed last: messages written while the other members are torn down
    // are still captured.
    test::LogCapture logs;
    // The initialisers of pins and metrics read hybrid and scheduler. Members are initialised in
    // the order of declaration, so these two must stay above them.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> hybrid = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(hybrid);
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<AnnouncingDiscovery> discovery = std::make_shared<AnnouncingDiscovery>();
    std::shared_ptr<test::ScriptedAutoTrigger> trigger = std::make_shared<test::ScriptedAutoTrigger>();
    std::shared_ptr<test::ScriptedIncomingSessions> incoming = std::make_shared<test::ScriptedIncomingSessions>();
    std::shared_ptr<test::StubChangelogDatasource> changelogs = std::make_shared<test::StubChangelogDatasource>();
    std::shared_ptr<SyncMetricsRecorderImpl> metrics =
        std::make_shared<SyncMetricsRecorderImpl>(scheduler->wallClock());
    // A draw of 0.5 is the middle of the spread and leaves the base wait unchanged, which gives
    // the tests round numbers.
    std::shared_ptr<test::FixedRetryJitter> jitter = std::make_shared<test::FixedRetryJitter>(QList<double>{0.5});
    std::shared_ptr<PerPeerSyncMutex> mutex;
    // The state the holder sees lists the mutual peer from the start, while discovery->peers
    // begins empty. A test that needs the peer in the discovery list has to add it there.
    DiscoveryState discoveryState = DiscoveryState::searching({holderMutualPeer()});
    StreamController<DiscoveryState> discoveryStates;
    std::shared_ptr<SyncCubitImpl> holder;
    QList<SyncState> seen;
    Subscription seenSubscription;
};

// One tap may cause five starts: the first and four retries. The wait doubles from 2000 ms, and a
// failure is shown only when the retries are used up. Until then the state is SyncRetrying, with
// attempt and delay for the screen.
TEST_F(SyncCubitTest, ANetworkErrorIsRetriedFourTimesWithGrowingWaitsThenShownAndTheNextStartCountsAfresh) {
    holder->watchChanges(kHolderProject);
    startTap();
    ASSERT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    const QList<qint64> expected{2000, 4000, 8000, 16000};
    for (int attempt = 1; attempt <= 4; ++attempt) {
        progress(holderFailure(SyncFailureCode::networkError, QStringLiteral("Connection refused")));
        // Points into the holder's current state, so it is read before time moves on and the state
        // is replaced.
        const auto* retrying = std::get_if<SyncRetrying>(&holder->state());
        ASSERT_NE(retrying, nullptr) << toString(holder->state()).toStdString();
        EXPECT_EQ(retrying->attempt, attempt);
        EXPECT_EQ(retrying->maxAttempts, 4);
        EXPECT_EQ(retrying->delay.count(), expected[attempt - 1]); // a draw of 0.5 lands in the middle
        EXPECT_EQ(retrying->reason, SyncFailureReason::networkError);
        const int startsBefore = static_cast<int>(engine->starts.size());
        // Stops one millisecond short, then adds it. Together the two steps pin the wait exactly;
        // a single larger step would also accept a shorter wait.
        advance(std::chrono::milliseconds(expected[attempt - 1] - 1));
        EXPECT_EQ(engine->starts.size(), startsBefore) << "attempt " << attempt << " started early";
        advance(1ms);
        ASSERT_EQ(engine->starts.size(), startsBefore + 1) << "attempt " << attempt;
    }
    // The fifth failure finds no retry left and becomes a SyncFailure with the engine's own text.
    progress(holderFailure(SyncFailureCode::networkError, QStringLiteral("Connection refused")));
    const auto* failure = std::get_if<SyncFailure>(&holder->state());
    ASSERT_NE(failure, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failure->reason, SyncFailureReason::networkError);
    EXPECT_EQ(failure->message, QStringLiteral("Connection refused"));
    EXPECT_FALSE(
        logs.withMessage(QStringLiteral("Manual sync auto-retry exhausted \u2014 surfacing failure to UI")).isEmpty());
    // Retries are not counted as failures; the one shown is.
    EXPECT_EQ(metrics->snapshot()["counters"].value("sync.failures{reason=networkError}", 0), 1);

    advance(60s);
    EXPECT_EQ(engine->starts.size(), 5) << "no retry after the last";
    // A new tap starts a new series: its first failure is attempt 1 again, not a failure shown at
    // once.
    startTap();
    progress(holderFailure(SyncFailureCode::networkError, QStringLiteral("Connection refused")));
    ASSERT_TRUE(std::holds_alternative<SyncRetrying>(holder->state()));
    EXPECT_EQ(std::get<SyncRetrying>(holder->state()).attempt, 1);
}

// The base is 2000 ms doubled per attempt and capped at 30000; the result is the base times 0.8 +
// 0.4 × draw. Attempt 2 with 0.25 gives 4000 × 0.9 = 3600. The cap comes before the spread:
// attempt 9 with a draw of 0 gives 30000 × 0.8 = 24000.
TEST_F(SyncCubitTest, TheRetryWaitIsSpreadWithinATwentyPercentBand) {
    struct Case {
        int attempt;
        double draw;
        qint64 expectedMs;
    };
    // The draw of 0.999999 gives 2399.9992 and is expected as 2400, so the result is rounded and
    // not cut off.
    const std::vector<Case> cases{{1, 0.0, 1600},  {1, 0.999999, 2400}, {2, 0.25, 3600},
                                  {4, 0.5, 16000}, {5, 0.5, 30000},     {9, 0.0, 24000}};
    for (const Case& c : cases) {
        EXPECT_EQ(SyncCubitImpl::retryDelayFor(c.attempt, c.draw).count(), c.expectedMs)
            << "attempt " << c.attempt << " draw " << c.draw;
    }
}

// A refusal by the peer would not change by trying again, so it ends the run at once: no second
// start even after a minute, and the lock is free for the next one.
TEST_F(SyncCubitTest, AccessDeniedIsShownWithTheEnginesTextAndNotRetried) {
    holder->watchChanges(kHolderProject);
    startTap();
    progress(holderFailure(SyncFailureCode::accessDenied, QStringLiteral("Peer is not paired with this device")));
    const auto* failed = std::get_if<SyncFailed>(&holder->state());
    ASSERT_NE(failed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failed->error, QStringLiteral("Peer is not paired with this device"));
    advance(60s);
    EXPECT_EQ(engine->starts.size(), 1);
    EXPECT_FALSE(mutex->isInFlight(kHolderPeer)) << "the run let go of the peer's lock";
}

TEST_F(SyncCubitTest, RetryWithoutAnyContextSaysSoAndDoesNothingWhileARunIsShown) {
    // Takes away both sources of a context: no listed peer and no pin. No run has taken place yet
    // that could be repeated.
    discovery->peers.clear();
    test::await(pins->unpinDeviceForProject(kHolderProject));
    test::await(holder->retryLastSync());
    settle();
    const auto* failed = std::get_if<SyncFailed>(&holder->state());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, QStringLiteral("Nothing to retry \u2014 start a sync from the sync card first."));
    EXPECT_EQ(failed->progress.phase, SyncPhase::failed);
    EXPECT_EQ(failed->progress.error, QStringLiteral("No previous sync context"));

    // With a pinned peer that discovery lists, the retry finds it.
    test::await(pins->pinDeviceForProject(kHolderProject, kHolderPeer));
    // Pin, listed peer and watched project are now all in place. The recorded start names exactly
    // this pair, although the user never chose a peer in this session.
    discovery->peers = {holderMutualPeer()};
    holder->watchChanges(kHolderProject);
    detach(holder->retryLastSync());
    settle();
    ASSERT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    EXPECT_EQ(engine->starts, QStringList{kHolderPeer + QStringLiteral("|") + kHolderProject});
    // Taken once the run is shown. The ignored retry must return before it even asks discovery for
    // peers, not just before it starts the engine.
    const int refreshes = discovery->refreshes;
    test::await(holder->retryLastSync());
    settle();
    EXPECT_EQ(engine->starts.size(), 1) << "ignored while a run is shown";
    EXPECT_EQ(discovery->refreshes, refreshes);
}

// The stall limit is 30 seconds without progress, counted anew from each progress. The file phase
// is exempt, because a single large file may take longer than that without a report.
TEST_F(SyncCubitTest, ARunWithoutProgressForThirtySecondsIsCancelledForItsPeerOnlyButNotWhileFilesMove) {
    holder->watchChanges(kHolderProject);
    startTap();
    progress(holderProgress(SyncPhase::transferring, 10, 100));
    progress(holderProgress(SyncPhase::fileTransferring, 0, 3));
    // Four times the limit passes in the file phase, with no cancel and no failure.
    advance(120s);
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state())) << "files may pause longer than 30 s";
    EXPECT_TRUE(engine->cancels.isEmpty());

    // Leaving the file phase puts the limit back in force, counted from this progress.
    progress(holderProgress(SyncPhase::applying, 50, 100));
    advance(29999ms);
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    advance(1ms);
    const auto* failed = std::get_if<SyncFailed>(&holder->state());
    ASSERT_NE(failed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failed->error, QStringLiteral("Sync timed out"));
    EXPECT_EQ(failed->progress.phase, SyncPhase::failed);
    EXPECT_EQ(failed->progress.error, QStringLiteral("Sync timed out"));
    // The failed state keeps the last known count, so the screen can still show how far the run
    // came.
    EXPECT_EQ(failed->progress.applied, 50);
    // The cancel names the peer. A cancel for all would have been recorded as <all> and would also
    // end sessions with others.
    EXPECT_EQ(engine->cancels, QStringList{kHolderPeer});
    EXPECT_FALSE(mutex->isInFlight(kHolderPeer));
    // Late progress of the cancelled run is not heard.
    engine->run().add(holderProgress(SyncPhase::completed, 100, 100));
    settle();
    EXPECT_TRUE(std::holds_alternative<SyncFailed>(holder->state()));
}

// The stall limit belongs to the run's own peer. Signs of life from another peer must not restart
// it, or a silent peer would hold the run and its lock for longer.
TEST_F(SyncCubitTest, AnotherPeersSessionDuringARunNeitherEndsItNorSilencesItsStallFailure) {
    holder->watchChanges(kHolderProject);
    startTap();
    progress(holderProgress(SyncPhase::transferring, 10, 100));
    // The first 10 of the 30 seconds. The next steps add 5, 14.999 and 0.001, which makes exactly
    // 30 since the last progress of the run itself.
    advance(10s);
    // The run's peer has gone silent; another peer syncs against this device meanwhile and brings data.
    incoming->started.add(kHolderOtherPeer);
    settle();
    incoming->applied.add(SyncIncomingApplied{20, kHolderOtherPeer});
    settle();
    EXPECT_TRUE(seenOf<SyncCompleted>().isEmpty()) << "the other peer's session is not this run's success";
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state())) << toString(holder->state()).toStdString();
    EXPECT_EQ(logs.withMessage(QStringLiteral(
                                   "Another peer's session completed during a sync run \u2014 the run's status stays"))
                  .size(),
              1);
    // Longer than the three seconds after which a completion turns to idle. Had the other session
    // been shown as completed, the run's state would be gone by now.
    advance(5s);
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state())) << "no idle state over the running run";
    EXPECT_TRUE(mutex->isInFlight(kHolderPeer));

    advance(14999ms);
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    // Reaches the limit counted from the run's last progress. Had the other peer's data restarted
    // it, the run would still be shown here.
    advance(1ms);
    const auto* failed = std::get_if<SyncFailed>(&holder->state());
    ASSERT_NE(failed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failed->error, QStringLiteral("Sync timed out"));
    EXPECT_EQ(engine->cancels, QStringList{kHolderPeer});
    EXPECT_FALSE(mutex->isInFlight(kHolderPeer));
    advance(60s);
    EXPECT_TRUE(std::holds_alternative<SyncFailed>(holder->state())) << "a failure stays until the next state";

    // With no run under way, the other peer's session is shown as before.
    incoming->applied.add(SyncIncomingApplied{3, kHolderOtherPeer});
    settle();
    const auto* completed = std::get_if<SyncCompleted>(&holder->state());
    ASSERT_NE(completed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(completed->syncedCount, 3);
}

// Three kinds of step back are dropped: a lower session number, a reset to 0 within the same
// session, and an earlier phase. A larger count does not help: 90 from session 5 and 70 in the
// phase before applying are both ignored.
TEST_F(SyncCubitTest, ProgressThatWouldJumpBackIsNeverShownAndATapDuringARunRunsOnceAfterIt) {
    holder->watchChanges(kHolderProject);
    startTap();
    SyncProgress six = holderProgress(SyncPhase::transferring, 40, 100);
    six.sessionId = 6;
    progress(six);
    SyncProgress five = holderProgress(SyncPhase::transferring, 90, 100);
    five.sessionId = 5;
    progress(five);
    SyncProgress reset = holderProgress(SyncPhase::transferring, 0, 0);
    reset.sessionId = 6;
    progress(reset);
    SyncProgress applying = holderProgress(SyncPhase::applying, 60, 100);
    applying.sessionId = 6;
    progress(applying);
    SyncProgress backwards = holderProgress(SyncPhase::transferring, 70, 100);
    backwards.sessionId = 6;
    progress(backwards);
    QList<qint64> applied;
    for (const SyncInProgress& shown : seenOf<SyncInProgress>()) {
        applied.append(shown.progress.applied);
    }
    // 0 is the state published at the start, before any progress; 40 and 60 are the two values let
    // through.
    EXPECT_EQ(applied, (QList<qint64>{0, 40, 60}));

    const qsizetype before = seen.size();
    // Both taps fall into the same run. Only one follow-up is kept, so they lead to one more start
    // and not two.
    startTap();
    startTap();
    EXPECT_EQ(seen.size(), before) << "a tap during a run publishes nothing";
    ASSERT_TRUE(holder->queuedFollowUp().has_value());
    EXPECT_EQ(engine->starts.size(), 1);
    progress(holderProgress(SyncPhase::completed, 100, 100));
    EXPECT_EQ(engine->starts.size(), 2) << "the queued tap runs once after the run";
    // The queue is emptied when the follow-up begins, or the next completion would start yet
    // another run.
    EXPECT_FALSE(holder->queuedFollowUp().has_value());
}

// The device did not start this session, so there is no engine run behind it: the states come from
// the incoming stream alone, SyncReceiving at the start and then the result in one go.
TEST_F(SyncCubitTest, DataAppliedForAPeerShowsProgressThenCompletedThenIdleThreeSecondsLater) {
    holder->watchChanges(kHolderProject);
    settle();
    incoming->started.add(kHolderPeer);
    settle();
    EXPECT_TRUE(std::holds_alternative<SyncReceiving>(holder->state()));
    incoming->applied.add(SyncIncomingApplied{12, kHolderPeer});
    settle();
    // Progress and completion are published within one settle(), so the progress state can only be
    // found in the record of seen states.
    const QList<SyncInProgress> shown = seenOf<SyncInProgress>();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last().progress.applied, 12);
    // Applied and total are both 12: the data is already stored when the event arrives, so the
    // progress is full from the beginning.
    EXPECT_EQ(shown.last().progress.total, 12);
    const auto* completed = std::get_if<SyncCompleted>(&holder->state());
    ASSERT_NE(completed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(completed->syncedCount, 12);
    // The completion stays for exactly 3000 ms, tested from both sides.
    advance(2999ms);
    EXPECT_TRUE(std::holds_alternative<SyncCompleted>(holder->state()));
    advance(1ms);
    const auto* idle = std::get_if<SyncIdle>(&holder->state());
    ASSERT_NE(idle, nullptr) << toString(holder->state()).toStdString();
    EXPECT_TRUE(idle->hasMutualPairing) << "the pinned peer is online and pins this device";
    ASSERT_TRUE(holder->lastSyncedAt().has_value());
    // The idle state carries the same time as the holder, so the screen does not change its "last
    // synced" when the completion fades.
    EXPECT_EQ(idle->lastSyncedAt, holder->lastSyncedAt());
}

// There are two kinds of time. The engine's baseline says up to where data was exchanged, and only
// the engine may move it; if the holder wrote the current time there, records in between could be
// skipped. The holder writes the time for the screen and the last contact.
TEST_F(SyncCubitTest, ACompletionStoresOnlyTheScreensTimeAndThePeersContactNeverTheEnginesBaseline) {
    const DateTime engineBaseline = DateTime::utc(2026, 1, 2, 3, 4, 5);
    // Set for both projects, so a write under the wrong project would be noticed as well.
    test::await(pins->setPeerLastSyncedAt(kHolderProject, kHolderPeer, engineBaseline));
    test::await(pins->setPeerLastSyncedAt(kHolderOtherProject, kHolderPeer, engineBaseline));
    holder->watchChanges(kHolderProject);
    settle();
    // An automatic run of the other project completes while this project is watched.
    SyncProgress autoRun = holderProgress(SyncPhase::transferring, 3, 3);
    // Stamped by hand because this run reaches the holder through the trigger's stream and not
    // through progress().
    autoRun.startedAt = scheduler->wallClock()->now().toUtc();
    trigger->progress.add(autoRun);
    settle();
    autoRun.phase = SyncPhase::completed;
    trigger->progress.add(autoRun);
    settle();
    ASSERT_FALSE(seenOf<SyncCompleted>().isEmpty());
    EXPECT_EQ(pins->getPeerLastSyncedAt(kHolderProject, kHolderPeer), engineBaseline);
    EXPECT_EQ(pins->getPeerLastSyncedAt(kHolderOtherProject, kHolderPeer), engineBaseline);

    // A user run's completion likewise, with the screen's time and the peer's last contact written.
    startTap();
    progress(holderProgress(SyncPhase::completed, 7, 7));
    const auto* completed = std::get_if<SyncCompleted>(&holder->state());
    ASSERT_NE(completed, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(completed->syncedCount, 7);
    EXPECT_EQ(pins->getPeerLastSyncedAt(kHolderProject, kHolderPeer), engineBaseline);
    // One instant is taken for the holder, the stored screen time and the peer's contact, so the
    // three cannot differ by the time between writes.
    EXPECT_EQ(pins->getLastUiSyncedAt(kHolderProject), holder->lastSyncedAt());
    EXPECT_EQ(pins->getPeerLastContactAt(kHolderProject, kHolderPeer), holder->lastSyncedAt());
    // Without a count from the peer, its advertised count is kept as the synced count.
    EXPECT_EQ(pins->getSyncedPeerCount(kHolderProject, kHolderPeer), 42);
    EXPECT_FALSE(logs.withMessage(QStringLiteral("Sync baseline persisted")).isEmpty());
}

// The user must get an answer to every tap, but the log should not fill up: both refusals are
// published, while the second is logged at debug level instead of warning.
TEST_F(SyncCubitTest, EachStartTheGateHoldsBackIsShownAndOnlyTheFirstWithinFiveSecondsWarns) {
    holder->watchChanges(kHolderProject);
    Peer stranger = holderMutualPeer(kHolderOtherPeer);
    startTap(stranger);
    // No time passes between the two taps, so the second lies within the 5000 ms.
    startTap(stranger);
    const QList<SyncFailure> failures = seenOf<SyncFailure>();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].sequence, 1);
    // The two failures have the same reason and text. The running number makes them different
    // states, so the second tap is noticed too.
    EXPECT_EQ(failures[1].sequence, 2);
    EXPECT_EQ(failures[0].reason, SyncFailureReason::notPaired);
    EXPECT_EQ(failures[0].phase, SyncPhase::connecting);
    EXPECT_EQ(failures[0].message,
              QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first."));
    EXPECT_EQ(holder->lastGateReason(), QStringLiteral("rejectNotPinnedPeer"));
    const auto warned =
        logs.withMessage(QStringLiteral("[SYNC_NOW_DEBUG] Pre-flight pin gate: peer not paired with us"));
    const auto repeated = logs.withMessage(
        QStringLiteral("[SYNC_NOW_DEBUG] Pre-flight pin gate: repeated rejection (within 5000 ms cooldown)"));
    ASSERT_EQ(warned.size(), 1);
    EXPECT_EQ(warned[0].level, LogLevel::warning);
    ASSERT_EQ(repeated.size(), 1);
    EXPECT_EQ(repeated[0].level, LogLevel::debug);
    // The gate decides before the engine is asked, so a refused start leaves nothing to cancel.
    EXPECT_TRUE(engine->starts.isEmpty());
}

// One peer can have only one run at a time. A second start waits for the holder of the lock and
// then returns without a run of its own; starting afterwards would sync the same data twice.
TEST_F(SyncCubitTest, AStartForAPeerWhoseLockIsHeldJoinsThatRunAndPublishesNothing) {
    holder->watchChanges(kHolderProject);
    settle();
    Completer<void> release;
    bool held = false;
    // The lock is held by work that only the test can finish. It refers to held and release on the
    // stack, so release has to be completed before the test ends.
    detach(mutex->runExclusive(kHolderPeer, [&]() -> QCoro::Task<void> {
        held = true;
        co_await release.future();
    }));
    settle();
    ASSERT_TRUE(held);
    const qsizetype before = seen.size();
    bool returned = false;
    // The lambda captures nothing and gets its pointers as parameters. Parameters are copied into
    // the coroutine, while captures would live in the lambda object, which is gone before the
    // coroutine resumes.
    detach([](SyncCubitImpl* cubit, bool* done) -> QCoro::Task<void> {
        co_await cubit->startSync(holderMutualPeer(), kHolderProject);
        *done = true;
    }(holder.get(), &returned));
    settle();
    // Still waiting on the other run, and silent about it: the number of published states has not
    // changed.
    EXPECT_FALSE(returned);
    EXPECT_EQ(seen.size(), before);
    release.complete();
    settle();
    EXPECT_TRUE(returned);
    EXPECT_EQ(seen.size(), before);
    EXPECT_TRUE(engine->starts.isEmpty());
}

// Older data kept the screen's time in the project floor. Watching moves it to its own place and
// sets the floor back to the epoch, which is why a second watch finds nothing left to move.
TEST_F(SyncCubitTest, WatchingMovesAnOldProjectFloorToTheScreensBaselineOnceAndKeepsANewerTimeInMemory) {
    const DateTime floor = DateTime::utc(2026, 2, 1, 8, 0, 0);
    test::await(pins->setLastSyncedAt(kHolderProject, floor));
    holder->watchChanges(kHolderProject);
    settle();
    EXPECT_EQ(pins->getLastUiSyncedAt(kHolderProject), floor);
    // The epoch stands for "never synced" here, so the old floor no longer holds anything back.
    EXPECT_EQ(pins->getLastSyncedAt(kHolderProject), DateTime::fromMillisecondsSinceEpoch(0, true));
    EXPECT_EQ(holder->lastSyncedAt(), floor);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Plan v13 D1 migration: rewriting inflated project floor")).size(), 1);

    incoming->applied.add(SyncIncomingApplied{1, kHolderPeer});
    settle();
    const std::optional<DateTime> newer = holder->lastSyncedAt();
    ASSERT_TRUE(newer && newer->isAfter(floor));
    // The stored time is written too; an older stored time would not replace the newer one in memory.
    test::await(pins->setLastUiSyncedAt(kHolderProject, floor));
    // The stored time is now older than the one in memory. Reading it must not turn the displayed
    // time back.
    holder->watchChanges(kHolderProject);
    settle();
    EXPECT_EQ(holder->lastSyncedAt(), newer);
    // Still one message after two watches, so the move happened once.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Plan v13 D1 migration: rewriting inflated project floor")).size(), 1);
}

// The inert holder takes the same calls as the real one and completes them, so callers need no
// special case. It publishes nothing, not even a failure.
TEST_F(SyncCubitTest, TheInertHolderStaysIdleWhateverIsAskedAndTheDetailsRouteComparesHoldersByIdentity) {
    auto inert = std::make_shared<NoOpSyncCubit>();
    QList<SyncState> heard;
    Subscription listening = inert->stream().listen([&](const SyncState& state) { heard.append(state); });
    inert->watchChanges(kHolderProject);
    test::await(inert->startSync(holderMutualPeer(), kHolderProject));
    test::await(inert->handleUnsyncedChangesTap({holderMutualPeer()}, kHolderProject));
    test::await(inert->retryLastSync());
    test::drainEventLoop();
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(inert->state(), defaultSyncIdleState());
    EXPECT_FALSE(inert->lastSyncedAt().has_value());
    test::await(inert->close());
    // Closing has to work as well, since an owner closes whatever holder it was given.
    EXPECT_TRUE(inert->isClosed());

    std::shared_ptr<SyncCubit> a = std::make_shared<NoOpSyncCubit>();
    std::shared_ptr<SyncCubit> b = std::make_shared<NoOpSyncCubit>();
    // Title and project are equal in both comparisons and the two holders are in the same state;
    // only the pointer differs. A route is thus equal only when it shows the very same holder.
    EXPECT_EQ((SyncDetailsRouteData{QStringLiteral("Plant"), a, kHolderProject}),
              (SyncDetailsRouteData{QStringLiteral("Plant"), a, kHolderProject}));
    EXPECT_NE((SyncDetailsRouteData{QStringLiteral("Plant"), a, kHolderProject}),
              (SyncDetailsRouteData{QStringLiteral("Plant"), b, kHolderProject}));
}

// ----- the sync-now tap -----

qint64 holderCounter(const SyncMetricsRecorderImpl& metrics, const std::string& key) {
    // A counter that was never raised has no entry and reads as 0. The labels in braces are part
    // of the key, so their order in the text matters.
    return metrics.snapshot()["counters"].value(key, qint64{0});
}

// With an empty list there is no peer to judge, so the reason belongs to the project and not to a
// peer. The tap is still counted through all its stages: received, preflight, outcome and
// recovery.
TEST_F(SyncCubitTest, ATapWithNoPeerAnnouncingTheProjectSaysSoAndStartsNoRecovery) {
    holder->watchChanges(kHolderProject);
    settle();
    test::await(holder->handleUnsyncedChangesTap({}, kHolderProject));
    settle();
    const auto* failure = std::get_if<SyncFailure>(&holder->state());
    ASSERT_NE(failure, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failure->reason, SyncFailureReason::peerOffline);
    EXPECT_EQ(failure->message, QStringLiteral("No online peers were found for this project"));
    EXPECT_EQ(failure->phase, SyncPhase::connecting);
    EXPECT_EQ(failure->sequence, 1);
    EXPECT_EQ(holder->lastGateReason(), QStringLiteral("noPeersWithProject"));
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.received"), 1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.preflight{decision=rejected,reason=noPeersWithProject}"), 1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.outcome{outcome=blocked_by_gate,reason=noPeersWithProject}"),
              1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=noPeersWithProject,result=skipped_reason}"),
              1);
    // For this reason no rediscovery is started; the counter says skipped_reason and nothing is
    // announced again.
    EXPECT_EQ(discovery->republishes, 0);
    EXPECT_TRUE(engine->starts.isEmpty());
    const auto decided = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Preflight decision"));
    ASSERT_EQ(decided.size(), 1);
    EXPECT_EQ(decided[0].data->at("reasonBreakdown"), (Json{{"noPeersWithProject", 1}}));
    const auto outcome = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Outcome"));
    ASSERT_EQ(outcome.size(), 1);
    // The key is present with null, so a reader of the log finds the same fields for each outcome.
    EXPECT_TRUE(outcome[0].data->at("peerId").is_null());
}

// Several peers can be refused for different reasons, yet the user sees one. Being unpaired wins
// over being offline here, although the offline peer comes first in the list. The log keeps the
// full breakdown.
TEST_F(SyncCubitTest, RefusedPeersAreExplainedByTheMostTellingReasonAndRediscoveryRunsOncePerEightSeconds) {
    holder->watchChanges(kHolderProject);
    settle();
    Peer pinnedButOffline = holderMutualPeer();
    pinnedButOffline.status = PeerStatus::offline;
    const QList<Peer> refused{pinnedButOffline, holderMutualPeer(kHolderOtherPeer)};
    // Taken after watching has settled, so that a refresh caused by watching is not counted as
    // part of the recovery.
    const int refreshesBefore = discovery->refreshes;

    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    const auto* failure = std::get_if<SyncFailure>(&holder->state());
    ASSERT_NE(failure, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failure->reason, SyncFailureReason::notPaired);
    EXPECT_EQ(failure->message,
              QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first."));
    EXPECT_EQ(failure->sequence, 1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.outcome{outcome=blocked_by_gate,reason=rejectNotPinnedPeer}"),
              1);
    const auto decided = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Preflight decision"));
    ASSERT_EQ(decided.size(), 1);
    EXPECT_EQ(decided[0].data->at("reasonBreakdown"), (Json{{"rejectNotPinnedPeer", 1}, {"rejectOffline", 1}}));
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=triggered}"), 1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=success}"), 1);
    // Recovery first announces this device again and then refreshes the peer list, once each.
    EXPECT_EQ(discovery->republishes, 1);
    EXPECT_EQ(discovery->refreshes, refreshesBefore + 1) << "the peer list is refreshed after re-announcing";
    EXPECT_EQ(logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Recovery completed")).size(), 1);

    // Three of the eight seconds have passed, so the log gives 5 as the remainder. The failure is
    // shown all the same: the cooldown limits the recovery, not the answer to the tap.
    advance(3s);
    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    ASSERT_TRUE(std::holds_alternative<SyncFailure>(holder->state()));
    EXPECT_EQ(std::get<SyncFailure>(holder->state()).sequence, 2) << "each refused tap is shown";
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=skipped_cooldown}"),
              1);
    const auto skipped = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Recovery skipped by cooldown"));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].level, LogLevel::debug);
    EXPECT_EQ(skipped[0].data->at("cooldownRemainingSeconds"), 5);
    EXPECT_EQ(discovery->republishes, 1);

    // 3 + 5 reaches exactly 8 seconds, and at that point a new recovery is allowed.
    advance(5s);
    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=triggered}"), 2);
    EXPECT_EQ(discovery->republishes, 2);
    EXPECT_TRUE(engine->starts.isEmpty());
}

// Two separate guards are tested: the mark of a running recovery and the cooldown since its start.
// The tap itself does not wait for the recovery, or the first one would hang here.
TEST_F(SyncCubitTest, ARediscoveryStillRunningIsNotStartedAgainAndOneThatFailsIsOnlyCountedAndLogged) {
    holder->watchChanges(kHolderProject);
    settle();
    const QList<Peer> refused{holderMutualPeer(kHolderOtherPeer)};
    discovery->republishHeld = Completer<void>();
    const int refreshesBefore = discovery->refreshes;
    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    EXPECT_EQ(discovery->republishes, 1);

    // More than the eight seconds of the cooldown, so only the running recovery can hold back this
    // second tap.
    advance(10s);
    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    EXPECT_EQ(
        holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=skipped_in_flight}"), 1);
    EXPECT_EQ(discovery->republishes, 1);

    // Set before the waiting call is released, since the double reads the flag when it resumes.
    // The optional is then cleared so that later announcements do not wait.
    discovery->failRepublish = true;
    discovery->republishHeld->complete();
    discovery->republishHeld.reset();
    settle();
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=failed}"), 1);
    const auto failed = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Recovery failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::warning);
    EXPECT_EQ(failed[0].exception, QStringLiteral("announcement rejected"));
    EXPECT_EQ(discovery->refreshes, refreshesBefore) << "no refresh after a failed re-announcement";
    ASSERT_TRUE(std::holds_alternative<SyncFailure>(holder->state())) << "a failed recovery changes nothing shown";

    // The failed run let go of its mark; its start time still counts for the cooldown.
    discovery->failRepublish = false;
    // Ten seconds have passed since the first recovery started, so a new one may begin at once.
    // Neither the skipped tap nor the moment of failure started the cooldown again.
    test::await(holder->handleUnsyncedChangesTap(refused, kHolderProject));
    settle();
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=triggered}"), 2);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.recovery{reason=rejectNotPinnedPeer,result=success}"), 1);
}

// The pin decides and not the list: peer-0 is online and would sort before peer-a, but it is not
// the pinned peer and its refusal does not block the tap.
TEST_F(SyncCubitTest, TheTapSyncsWithThePinnedPeerWhenItIsAllowedWhateverOtherPeersAreListed) {
    holder->watchChanges(kHolderProject);
    settle();
    const QList<Peer> peers{holderMutualPeer(), holderMutualPeer(QStringLiteral("peer-0"))};
    bool returned = false;
    // The list is taken by value, so the coroutine has its own copy while it is suspended for the
    // length of the run.
    detach([](SyncCubitImpl* cubit, QList<Peer> listed, bool* done) -> QCoro::Task<void> {
        co_await cubit->handleUnsyncedChangesTap(listed, kHolderProject);
        *done = true;
    }(holder.get(), peers, &returned));
    settle();
    EXPECT_EQ(engine->starts, QStringList{kHolderPeer + QStringLiteral("|") + kHolderProject});
    ASSERT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.preflight{decision=allowed,reason=readyMutual}"), 1);
    EXPECT_FALSE(returned) << "the tap lasts as long as its run";
    // The final progress ends the run, and with it the tap that was waiting for it.
    progress(holderProgress(SyncPhase::completed, 4, 4));
    EXPECT_TRUE(returned);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.outcome{outcome=startSync,reason=readyMutual}"), 1);
    const auto outcome = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] Outcome"));
    ASSERT_EQ(outcome.size(), 1);
    EXPECT_EQ(outcome[0].data->at("peerId"), kHolderPeer.toStdString());
    EXPECT_EQ(discovery->republishes, 0);
}

// The exception comes out of the start itself, before any progress stream exists. The holder has
// to undo what it had prepared, lock and watchdog, and turn the exception into a state.
TEST_F(SyncCubitTest, AStartThatThrowsIsShownAtOnceAsAFailedStartAndLeavesNoRunBehind) {
    holder->watchChanges(kHolderProject);
    settle();
    engine->failStartWith = QStringLiteral("engine not ready");
    // Can be awaited here, unlike a successful tap: with no run to wait for, it returns at once.
    test::await(holder->handleUnsyncedChangesTap({holderMutualPeer()}, kHolderProject));
    settle();
    const auto* failure = std::get_if<SyncFailure>(&holder->state());
    ASSERT_NE(failure, nullptr) << toString(holder->state()).toStdString();
    EXPECT_EQ(failure->reason, SyncFailureReason::unknown);
    EXPECT_EQ(failure->message, QStringLiteral("Failed to start sync: engine not ready"));
    EXPECT_EQ(failure->phase, SyncPhase::connecting);
    EXPECT_EQ(failure->sequence, 1);
    EXPECT_EQ(holderCounter(*metrics, "sync.unsynced_tap.outcome{outcome=start_failed,reason=startSyncException}"), 1);
    const auto logged = logs.withMessage(QStringLiteral("[SYNC_NOW_TAP] startSync failed"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].level, LogLevel::error);
    EXPECT_EQ(logged[0].exception, QStringLiteral("engine not ready"));
    EXPECT_EQ(logged[0].data->at("reason"), "startSyncException");
    EXPECT_FALSE(mutex->isInFlight(kHolderPeer));
    // Twice the stall limit. A watchdog left over would have replaced the message with "Sync timed
    // out" and recorded a cancel.
    advance(60s);
    EXPECT_EQ(std::get_if<SyncFailure>(&holder->state())->message,
              QStringLiteral("Failed to start sync: engine not ready"))
        << "no stall watchdog of a run that never started";
    EXPECT_TRUE(engine->cancels.isEmpty());

    // A start from elsewhere (a retry, a queued follow-up) is told the same way.
    startTap();
    ASSERT_TRUE(std::holds_alternative<SyncFailure>(holder->state()));
    EXPECT_EQ(std::get<SyncFailure>(holder->state()).sequence, 2);

    engine->failStartWith.reset();
    // Works only because the failed starts released the lock; otherwise this tap would wait for a
    // run that does not exist.
    startTap();
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(holder->state()));
    // The two failed attempts threw before they were recorded, so this is the first entry.
    EXPECT_EQ(engine->starts.size(), 1);
}

} // namespace
} // namespace tovrin
