// The sync repository's outbound runs in virtual time, with scripted client sessions: one run per peer,
// cancellation per peer and on a local address change, each run's own socket and marks, the completion
// summary, the failure mapping, the 1800 s bound, and the server side's answers and disconnects.

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs SyncRepositoryImpl against doubles, with the client session replaced by a callback. When
// the repository opens a session, the callback stores a ScriptedSession with the functions it was
// given, and that session stays pending until the test completes or fails it. What the repository
// makes of it shows in the run's stream, kept by RecordedRun, and in the log, the link, the
// foreground tasks and the applied-changes source. A run has a socket to close only after the test
// calls onConnected. Tests call settle() to let coroutines proceed, and advance the shared
// scheduler when a time limit or a slow close matters.
class CountingForegroundTasks final : public ForegroundTaskManager {
public:
    void initialize() override {}
    bool activeTask() const override { return running; }
    QCoro::Task<void> startTask(ForegroundTaskType) override {
        ++starts;
        running = true;
        co_return;
    }
    QCoro::Task<void> stopTask() override {
        ++stops;
        running = false;
        co_return;
    }
    QCoro::Task<void> startBackgroundMode() override { co_return; }
    QCoro::Task<void> stopBackgroundMode() override { co_return; }
    QCoro::Task<void> startPairedKeepAlive() override { co_return; }
    QCoro::Task<void> stopPairedKeepAlive() override { co_return; }

    int starts = 0;
    int stops = 0;
    bool running = false;
};

// Records which sockets were closed; a close takes `closeTime` of virtual time.
class RecordingPeerLink final : public OutboundPeerLink {
public:
    explicit RecordingPeerLink(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    QString webSocketUrl(const QString&, int) const override { return {}; }
    // Yields no socket, because the scripted sessions never connect; tests hand their own sockets
    // to onConnected.
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString, std::chrono::milliseconds) override {
        co_return std::unique_ptr<QWebSocket>();
    }
    // Records the socket and the wait before it suspends, so a test can see that a close has begun
    // while closeTime is still running. With closeTime at zero it finishes without suspending.
    QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, std::chrono::milliseconds wait) override {
        closed.append(socket.data());
        waits.append(wait);
        if (closeTime > 0ms) {
            co_await m_scheduler->delay(closeTime);
        }
        co_return true;
    }
    void markPeerAddressVerified(QString, QString) override {}
    QCoro::Task<void> refreshPeerDiscovery() override { co_return; }

    QList<QWebSocket*> closed;
    QList<std::chrono::milliseconds> waits;
    std::chrono::milliseconds closeTime{0};

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

// One client session the test plays: it ends when the test completes or fails it.
struct ScriptedSession {
    QString peerId;
    DateTime runStart;
    // Asks the repository whether this run has been cancelled, as a session would do between its
    // steps.
    SyncClientConnectorImpl::CancelTest isCancelled;
    // Gives the run its socket. The repository closes that socket when the run is cancelled or
    // when it cleans up.
    SyncClientConnectorImpl::Connected onConnected;
    // Takes the phase, the total, the applied count and a time. Calling progress(transferring, 10,
    // 4, ...) makes the run's stream deliver a value with applied 4.
    SyncClientConnectorImpl::Progress progress;
    Completer<SyncRunSummary> result;

    void complete(SyncRunSummary summary) { result.complete(std::move(summary)); }
    template <typename E>
    void fail(E error) {
        // The template keeps the concrete exception type. make_exception_ptr copies by static
        // type, so taking a base class here would slice the error and lose the type the repository
        // maps by.
        result.completeError(std::make_exception_ptr(error));
    }
};

// Takes the session by value so that the coroutine frame owns a share of it while suspended. Tests
// clear the sessions list between cases, and the completer must outlive that.
QCoro::Task<SyncRunSummary> playScriptedSession(std::shared_ptr<ScriptedSession> session) {
    SyncRunSummary summary = co_await session->result.future();
    co_return summary;
}

// Everything a run's stream delivered.
struct RecordedRun {
    // The listeners capture this, so a recorded run must stay where it was constructed and must
    // not be copied or moved.
    explicit RecordedRun(const Stream<SyncProgress>& stream) {
        subscription =
            stream.listen([this](const SyncProgress& value) { values.append(value); }, {}, [this] { ended = true; });
    }
    // Counts failures over all values instead of looking at the last one, so a run that reported
    // the same failure twice would be noticed.
    int failures() const {
        int count = 0;
        for (const SyncProgress& value : values) {
            count += value.phase == SyncPhase::failed ? 1 : 0;
        }
        return count;
    }
    // Needs at least one delivered value, since QList::last() may not be called on an empty list.
    const SyncProgress& last() const { return values.last(); }
    QList<SyncProgress> values;
    bool ended = false;
    // Declared last so that it is destroyed before the list and the flag its listeners write to.
    Subscription subscription;
};

class SyncRepositoryTest : public ::testing::Test {
protected:
    static inline const QString kProject = test::ulid('p');
    static inline const QString kX = test::ulid('x');
    static inline const QString kY = test::ulid('y');

    static Peer peer(const QString& id) {
        Peer target;
        target.id = DeviceId(id);
        target.peerName = QStringLiteral("Peer");
        return target;
    }
    // Finds the nth session of one peer, counted from 0 in starting order. The countdown moves
    // only on a matching peer because && stops early: with sessions X, Y, X and nth 1, the first X
    // lowers it to 0, Y leaves it alone and the last X is returned. The result is null when there
    // is no such session.
    std::shared_ptr<ScriptedSession> sessionOf(const QString& peerId, int nth = 0) {
        for (const std::shared_ptr<ScriptedSession>& session : sessions) {
            if (session->peerId == peerId && nth-- == 0) {
                return session;
            }
        }
        return nullptr;
    }
    // Drains the event loop again after the flush, because tasks run by the scheduler can post
    // further events. It does not let a pending delay run out: a 2000 ms close is still open after
    // settle() and needs advance().
    void settle() {
        test::drainEventLoop();
        scheduler->flush();
        test::drainEventLoop();
    }
    // The peer's changelog count is fixed at 12, apart from the other figures, so a mix-up between
    // them shows in the assertions.
    static SyncRunSummary summary(qint64 sent, qint64 appliedByPeer, qint64 received) {
        SyncRunSummary result;
        result.sentCount = sent;
        result.appliedByPeer = appliedByPeer;
        result.appliedFromPeer = received;
        result.peerChangelogCount = 12;
        return result;
    }

    // Members are initialised in this order, and later ones use earlier ones: the scheduler comes
    // first, and the repository comes last because it takes nearly all the others.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture logs{scheduler->wallClock(), LogLevel::verbose};
    // A clock standing still: every run starts in the same millisecond.
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<CountingForegroundTasks> foreground = std::make_shared<CountingForegroundTasks>();
    std::shared_ptr<RecordingPeerLink> link = std::make_shared<RecordingPeerLink>(scheduler);
    StreamController<Unit> networkChanges;
    StreamController<QString> disconnects;
    // The tests themselves use only the pending-acknowledgement tables of this handler, so its
    // other collaborators are left null.
    std::shared_ptr<SyncServerHandlerImpl> server = std::make_shared<SyncServerHandlerImpl>(
        SyncServerChannel{}, nullptr, nullptr, nullptr, nullptr, clock, scheduler);
    std::shared_ptr<SyncAppliedChangesSourceImpl> applied = std::make_shared<SyncAppliedChangesSourceImpl>();
    QList<SyncAppliedChanges> reported;
    // Listens before the repository is built, so no report can be missed.
    Subscription reports =
        applied->appliedChanges().listen([this](const SyncAppliedChanges& changes) { reported.append(changes); });
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
    // The callback among the dependencies stands in for the client session. It runs once per
    // session the repository opens, so the length of the sessions list tells how many runs got
    // that far.
    std::shared_ptr<SyncRepositoryImpl> repository =
        std::make_shared<SyncRepositoryImpl>(SyncRepositoryImpl::Dependencies{
            clock, scheduler->wallClock(), scheduler, foreground, link, server, nullptr,
            [this](QString, Peer target, DateTime runStart, SyncClientConnectorImpl::CancelTest isCancelled,
                   SyncClientConnectorImpl::Connected onConnected, SyncClientConnectorImpl::Progress progress) {
                auto session = std::make_shared<ScriptedSession>();
                session->peerId = target.id.value();
                session->runStart = runStart;
                session->isCancelled = std::move(isCancelled);
                session->onConnected = std::move(onConnected);
                session->progress = std::move(progress);
                // Stored before the coroutine starts, so the test can find the session as soon as
                // the repository has asked for it.
                sessions.push_back(session);
                return playScriptedSession(session);
            },
            networkChanges.stream(), disconnects.stream(), applied, nullptr});
};

// The refused call gets a stream of its own with a single failed value and then the end. It opens
// no session and leaves the first run's stream untouched.
TEST_F(SyncRepositoryTest, ASecondStartWithAPeerInFlightIsRefusedAndTheFirstRunGoesOn) {
    RecordedRun first(repository->startSync(peer(kX), kProject));
    RecordedRun second(repository->startSync(peer(kX), kProject));
    // Checked before settle(): the run counts as in flight as soon as startSync has returned.
    EXPECT_TRUE(repository->isSyncing());
    settle();

    ASSERT_EQ(second.values.size(), 1);
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.values[0].phase, SyncPhase::failed);
    EXPECT_EQ(second.values[0].error, QStringLiteral("Sync already in progress"));
    EXPECT_EQ(second.values[0].total, 0);
    EXPECT_EQ(second.values[0].applied, 0);
    EXPECT_FALSE(second.values[0].filesPending);
    // A refused start never became a run, so there is no session id to report.
    EXPECT_FALSE(second.values[0].sessionId.has_value());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sync already in progress, ignoring new request — caller should "
                                              "re-schedule after current sync completes"))
                  .size(),
              1);
    ASSERT_EQ(sessions.size(), 1u);

    sessionOf(kX)->complete(summary(0, 0, 0));
    settle();
    EXPECT_TRUE(first.ended);
    ASSERT_EQ(first.values.size(), 2);
    EXPECT_EQ(first.values[0].phase, SyncPhase::connecting);
    EXPECT_EQ(first.values[1].phase, SyncPhase::completed);
    EXPECT_FALSE(repository->isSyncing());
    // One start and one stop: the refused call did not touch the foreground task.
    EXPECT_EQ(foreground->starts, 1);
    EXPECT_EQ(foreground->stops, 1);
}

TEST_F(SyncRepositoryTest, CancellingOnePeerFailsOnlyItsRunAndClosesOnlyItsSocket) {
    RecordedRun x(repository->startSync(peer(kX), kProject));
    RecordedRun y(repository->startSync(peer(kY), kProject));
    settle();
    // These sockets are never opened. Only their addresses matter, to tell which run's socket was
    // closed.
    QWebSocket xSocket;
    QWebSocket ySocket;
    sessionOf(kX)->onConnected(&xSocket);
    sessionOf(kY)->onConnected(&ySocket);

    // Cancelling by peer id sets that run's cancel flag, closes its socket with a wait of 2000 ms
    // and fails its stream, all while X's session is still pending.
    const FailureOr<Unit> cancelled = test::await(repository->cancelSync(kX));
    EXPECT_TRUE(cancelled.isRight());
    settle();
    EXPECT_TRUE(sessionOf(kX)->isCancelled());
    EXPECT_FALSE(sessionOf(kY)->isCancelled());
    EXPECT_EQ(link->closed, QList<QWebSocket*>{&xSocket});
    EXPECT_EQ(link->waits, QList<std::chrono::milliseconds>{2000ms});
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sync cancelled with ") + kX).size(), 1);

    // X's session ends on its closed socket: no second failure. Its late progress is dropped.
    sessionOf(kX)->progress(SyncPhase::transferring, 5, 1, DateTime());
    sessionOf(kX)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    sessionOf(kY)->progress(SyncPhase::transferring, 5, 1, DateTime());
    sessionOf(kY)->complete(summary(2, 2, 3));
    settle();

    EXPECT_EQ(x.failures(), 1);
    EXPECT_EQ(x.last().phase, SyncPhase::failed);
    EXPECT_TRUE(x.ended);
    EXPECT_EQ(y.failures(), 0);
    EXPECT_EQ(y.last().phase, SyncPhase::completed);
    // 2 applied by the peer plus 3 received, taken from the summary. The progress value before it
    // also had a total of 5, but with only 1 applied.
    EXPECT_EQ(y.last().total, 5);
    EXPECT_TRUE(y.ended);
    // Y's socket is closed by its own clean-up only.
    EXPECT_EQ(link->closed, (QList<QWebSocket*>{&xSocket, &ySocket}));
}

// Passing true as the second argument asks for an abort frame to the peer before the close. The
// socket here was never connected, so sending fails; that is logged, and the cancellation carries
// on and still succeeds.
TEST_F(SyncRepositoryTest, AnAbortFrameThatCannotBeSentDoesNotStopTheCancellation) {
    RecordedRun x(repository->startSync(peer(kX), kProject));
    settle();
    QWebSocket unconnected;
    sessionOf(kX)->onConnected(&unconnected);

    EXPECT_TRUE(test::await(repository->cancelSync(kX, true)).isRight());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to send sync_abort")).size(), 1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Sent sync_abort to peer")).isEmpty());
    EXPECT_EQ(link->closed, QList<QWebSocket*>{&unconnected});
    // The session ends well after the cancellation. Its result is discarded, so the run keeps its
    // single failure and never becomes completed.
    sessionOf(kX)->complete(summary(1, 1, 1));
    settle();
    EXPECT_TRUE(x.ended);
    EXPECT_EQ(x.failures(), 1);
    EXPECT_EQ(x.last().phase, SyncPhase::failed);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sync cancelled mid-flight — discarding completed negotiation")).size(),
              1);
}

// The clock stands still, so both runs have the same start time. Progress must therefore be told
// apart by something other than that time, and the differing session ids below confirm that the
// runs stay distinct.
TEST_F(SyncRepositoryTest, RunsStartedInOneMillisecondEachGetTheirOwnProgressAndBothEnd) {
    RecordedRun x(repository->startSync(peer(kX), kProject));
    RecordedRun y(repository->startSync(peer(kY), kProject));
    settle();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessionOf(kX)->runStart, sessionOf(kY)->runStart);

    sessionOf(kX)->progress(SyncPhase::transferring, 10, 4, sessionOf(kX)->runStart);
    // Y fails while X is still transferring, which must neither end X nor borrow its counts.
    sessionOf(kY)->fail(SyncTransferException(QStringLiteral("gone"), SyncErrorCode::transferFailed));
    settle();
    sessionOf(kX)->complete(summary(1, 1, 0));
    settle();

    ASSERT_TRUE(x.ended);
    ASSERT_TRUE(y.ended);
    // Connecting, the transferring value and completed make three. Y has only connecting and
    // failed, as it never reported progress.
    ASSERT_EQ(x.values.size(), 3);
    EXPECT_EQ(x.values[1].applied, 4);
    EXPECT_EQ(x.last().phase, SyncPhase::completed);
    EXPECT_EQ(y.values.size(), 2);
    EXPECT_EQ(y.last().phase, SyncPhase::failed);
    // The failure took the counts of Y's own last value, not X's.
    EXPECT_EQ(y.last().applied, 0);
    EXPECT_NE(x.last().sessionId, y.last().sessionId);
    // The two runs share one foreground task: it is stopped once, not once per run.
    EXPECT_EQ(foreground->stops, 1);
}

TEST_F(SyncRepositoryTest, ANewRunStartedWhileTheOldOneClosesItsSocketKeepsItsOwn) {
    // Holds the old run inside its clean-up for 2000 ms of virtual time, which opens the gap in
    // which a second run to the same peer can start.
    link->closeTime = 2000ms;
    RecordedRun first(repository->startSync(peer(kX), kProject));
    settle();
    QWebSocket oldSocket;
    sessionOf(kX)->onConnected(&oldSocket);
    sessionOf(kX)->complete(summary(0, 0, 0));
    settle();
    // The old run is closing its socket: no longer in flight, its stream still open.
    EXPECT_EQ(link->closed, QList<QWebSocket*>{&oldSocket});
    EXPECT_FALSE(repository->isSyncing());
    EXPECT_FALSE(first.ended);

    RecordedRun second(repository->startSync(peer(kX), kProject));
    settle();
    ASSERT_EQ(sessions.size(), 2u);
    QWebSocket newSocket;
    // Index 1 picks the second session for X; the first, already completed one is still in the
    // list.
    sessionOf(kX, 1)->onConnected(&newSocket);
    // The old run now finishes its clean-up. It may remove only what belongs to itself: if it
    // cleared the entry by peer id alone, the new run would lose its socket and no longer count as
    // in flight.
    scheduler->advance(2000ms);
    settle();
    EXPECT_TRUE(first.ended);
    EXPECT_FALSE(second.ended);
    EXPECT_FALSE(sessionOf(kX, 1)->isCancelled());
    EXPECT_TRUE(repository->isSyncing());

    // The new run still holds its socket: cancelling it closes that socket.
    detach(repository->cancelSync(kX));
    // The cancellation was detached because its close takes 2000 ms of virtual time, and only this
    // test can advance the scheduler. Waiting for it in place would never reach the advance below.
    settle();
    EXPECT_EQ(link->closed, (QList<QWebSocket*>{&oldSocket, &newSocket}));
    EXPECT_EQ(second.failures(), 1);
    scheduler->advance(2000ms);
    sessionOf(kX, 1)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    settle();
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.failures(), 1);
}

// A change of the local address acts as a cancellation of all outbound runs at once. It writes one
// log line naming the peers, however many runs there are, and none when nothing is in flight.
TEST_F(SyncRepositoryTest, ALocalAddressChangeFailsEveryOutboundRunOnce) {
    // Nothing in flight: nothing happens, nothing is logged.
    networkChanges.add(Unit{});
    settle();
    EXPECT_TRUE(
        logs.withMessage(QStringLiteral("Local network changed — cancelling in-flight outbound syncs")).isEmpty());

    RecordedRun x(repository->startSync(peer(kX), kProject));
    RecordedRun y(repository->startSync(peer(kY), kProject));
    settle();
    QWebSocket xSocket;
    sessionOf(kX)->onConnected(&xSocket);

    networkChanges.add(Unit{});
    settle();
    const QList<LogEntry> lines =
        logs.withMessage(QStringLiteral("Local network changed — cancelling in-flight outbound syncs"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ((*lines[0].data)["inFlightPeers"], Json::array({kX.toStdString(), kY.toStdString()}));
    // Y never reported a socket, so there is only one to close. Y is failed all the same.
    EXPECT_EQ(link->closed, QList<QWebSocket*>{&xSocket});
    EXPECT_EQ(x.failures(), 1);
    EXPECT_EQ(y.failures(), 1);

    // A second change while the sessions wind down adds nothing; neither does the sessions' own end.
    networkChanges.add(Unit{});
    sessionOf(kX)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    // A successful summary that arrives after the cancellation must not turn Y's failure into a
    // completion.
    sessionOf(kY)->complete(summary(3, 3, 3));
    settle();
    EXPECT_EQ(x.failures(), 1);
    EXPECT_EQ(y.failures(), 1);
    EXPECT_TRUE(x.ended);
    EXPECT_TRUE(y.ended);
    EXPECT_EQ(y.last().phase, SyncPhase::failed);
    EXPECT_FALSE(repository->isSyncing());
}

// The skipped count is what was sent minus what the peer applied, but never below zero: 10 - 7
// gives 3, while 5 - 9 would give -4 and is reported as 0.
TEST_F(SyncRepositoryTest, TheCompletionSummaryCountsWhatThePeerSkippedAsAlreadyApplied) {
    struct Case {
        const char* name;
        qint64 sent;
        qint64 appliedByPeer;
        qint64 received;
        qint64 skipped;
    };
    const std::vector<Case> cases = {
        {"10 sent, 7 applied", 10, 7, 4, 3},
        {"the peer claims more than was sent", 5, 9, 0, 0},
        {"nothing moved", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The cases share one fixture. Clearing the log and the sessions makes the single log line
        // and the first session of X belong to the current case.
        logs.clear();
        sessions.clear();
        RecordedRun run(repository->startSync(peer(kX), kProject));
        settle();
        // Moved after the run has started and before it ends, so the logged duration is 1500 ms.
        clock->current = clock->current.add(1500ms);
        sessionOf(kX)->complete(summary(c.sent, c.appliedByPeer, c.received));
        settle();

        ASSERT_TRUE(run.ended) << c.name;
        EXPECT_EQ(run.last().phase, SyncPhase::completed) << c.name;
        // For the first case this is 7 + 4 = 11. On completion total and applied are equal.
        EXPECT_EQ(run.last().total, c.appliedByPeer + c.received) << c.name;
        EXPECT_EQ(run.last().applied, c.appliedByPeer + c.received) << c.name;
        EXPECT_EQ(run.last().peerChangelogCount, 12) << c.name;
        const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Sync completed"));
        ASSERT_EQ(lines.size(), 1) << c.name;
        // The key "sent" holds what the peer applied, and "sentCount" holds what was really sent:
        // 7 and 10 in the first case.
        const Json expected = {{"projectId", kProject.toStdString()},
                               {"sent", c.appliedByPeer},
                               {"received", c.received},
                               {"syncedItems", c.appliedByPeer + c.received},
                               {"sentCount", c.sent},
                               {"peerChangelogs", 12},
                               {"duration", 1500},
                               {"entriesSkippedAlreadyApplied", c.skipped}};
        EXPECT_EQ(*lines[0].data, expected) << c.name;
    }
}

// A listener must learn that a run is over even if it changed nothing, so an empty run and a
// failed one both report 0.
TEST_F(SyncRepositoryTest, TheAppliedChangesSourceHearsEveryFinishedRunAlsoWithNothingApplied) {
    RecordedRun completed(repository->startSync(peer(kX), kProject));
    settle();
    sessionOf(kX)->complete(summary(4, 4, 6));
    settle();
    RecordedRun empty(repository->startSync(peer(kX), kProject));
    settle();
    // The sessions are not cleared here, so the second run to X is found at index 1.
    sessionOf(kX, 1)->complete(summary(0, 0, 0));
    settle();
    RecordedRun failed(repository->startSync(peer(kY), kProject));
    settle();
    sessionOf(kY)->fail(SyncConnectionException(QStringLiteral("lost"), SyncErrorCode::connectionLost));
    settle();
    repository->reportIncomingApplied(kProject, 0);
    repository->reportIncomingApplied(kProject, 2);
    settle();

    // Only received changes count: the first run gives 6, not 4 + 6. Then come the empty run, the
    // failed run and the two direct reports, passed on with their own counts 0 and 2.
    EXPECT_EQ(reported,
              (QList<SyncAppliedChanges>{{kProject, 6}, {kProject, 0}, {kProject, 0}, {kProject, 0}, {kProject, 2}}));
}

// The exception's code selects the failure code and the user text. The message is put into that
// text, and for a denial it may also become the failure reason.
TEST_F(SyncRepositoryTest, ASessionsFailureIsMappedToTheCodeAndReasonTheScreensShow) {
    struct Case {
        const char* name;
        SyncErrorCode code;
        QString message;
        std::optional<SyncFailureCode> failureCode;
        std::optional<QString> reason;
    };
    // A reason is set only when a denial's message, with blanks trimmed, is one of the two
    // rejection names; "No session key" gives the code without a reason. A schema mismatch has no
    // failure code and is told by its text alone.
    const std::vector<Case> cases = {
        {"timeout", SyncErrorCode::timeout, QStringLiteral("slow"), SyncFailureCode::networkError, std::nullopt},
        {"connection lost", SyncErrorCode::connectionLost, QStringLiteral("x"), SyncFailureCode::networkError,
         std::nullopt},
        {"schema mismatch", SyncErrorCode::schemaMismatch, QStringLiteral("old"), std::nullopt, std::nullopt},
        {"not paired", SyncErrorCode::notPaired, QStringLiteral("x"), SyncFailureCode::notPaired, std::nullopt},
        {"eligibility", SyncErrorCode::eligibilityTimeout, QStringLiteral("x"), SyncFailureCode::eligibilityTimeout,
         std::nullopt},
        {"a rejection reason with blanks", SyncErrorCode::accessDenied, QStringLiteral("  rejectNotPinnedPeer \n"),
         SyncFailureCode::accessDenied, QStringLiteral("rejectNotPinnedPeer")},
        {"the other rejection reason", SyncErrorCode::accessDenied, QStringLiteral("rejectRemotePinnedMismatch"),
         SyncFailureCode::accessDenied, QStringLiteral("rejectRemotePinnedMismatch")},
        {"any other denial", SyncErrorCode::accessDenied, QStringLiteral("No session key"),
         SyncFailureCode::accessDenied, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this, sessionOf(kX) would return the finished session of the first case.
        sessions.clear();
        RecordedRun run(repository->startSync(peer(kX), kProject));
        settle();
        sessionOf(kX)->fail(SyncProtocolException(c.message, c.code));
        settle();
        ASSERT_TRUE(run.ended) << c.name;
        ASSERT_EQ(run.failures(), 1) << c.name;
        EXPECT_EQ(run.last().failureCode, c.failureCode) << c.name;
        EXPECT_EQ(run.last().failureReason, c.reason) << c.name;
        EXPECT_EQ(run.last().error, tr(syncErrorUserTextKey(c.code), {{QStringLiteral("message"), c.message}}))
            << c.name;
    }

    // Anything else fails the run with its own text, without code or reason.
    RecordedRun run(repository->startSync(peer(kX), kProject));
    settle();
    // The last case's session for the same peer is still in the list, so the newest one is taken
    // from the end.
    sessions.back()->fail(std::runtime_error("disk on fire"));
    settle();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.last().error, QStringLiteral("disk on fire"));
    EXPECT_FALSE(run.last().failureCode.has_value());
}

// At the bound the run's last phase decides the outcome. During fileTransferring the run ends as
// completed with filesPending set; during transferring it ends as failed.
TEST_F(SyncRepositoryTest, TheRunsBoundEndsItAsFailedOrAsCompletedWithFilesPending) {
    RecordedRun plain(repository->startSync(peer(kX), kProject));
    RecordedRun files(repository->startSync(peer(kY), kProject));
    settle();
    sessionOf(kX)->progress(SyncPhase::transferring, 50, 20, DateTime());
    sessionOf(kY)->progress(SyncPhase::fileTransferring, 30, 12, DateTime());
    scheduler->advance(std::chrono::seconds(1800));
    settle();

    ASSERT_TRUE(plain.ended);
    EXPECT_EQ(plain.last().phase, SyncPhase::failed);
    EXPECT_EQ(plain.last().error, QStringLiteral("Sync timed out"));
    EXPECT_EQ(plain.last().failureCode, SyncFailureCode::networkError);
    // The failure keeps the applied count of the run's last progress value, so what was reached is
    // not shown as zero.
    EXPECT_EQ(plain.last().applied, 20);
    ASSERT_TRUE(files.ended);
    EXPECT_EQ(files.last().phase, SyncPhase::completed);
    EXPECT_TRUE(files.last().filesPending);
    // The total becomes the 12 applied so far, not the 30 expected, so the completed value is
    // consistent in itself.
    EXPECT_EQ(files.last().total, 12);
    EXPECT_EQ(files.last().applied, 12);

    // A session that ends after the bound changes nothing.
    sessionOf(kX)->complete(summary(1, 1, 1));
    sessionOf(kY)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    settle();
    // Connecting, one progress value and the ending. The late session results above add no fourth
    // value to either run.
    EXPECT_EQ(files.values.size(), 3);
    EXPECT_EQ(plain.values.size(), 3);
}

// Called without a peer, the use case addresses all runs. Having none is a success, with nothing
// closed.
TEST_F(SyncRepositoryTest, CancellingEverythingWhileNothingRunsSucceedsQuietly) {
    CancelSync cancel(repository);
    const FailureOr<Unit> result = test::await(cancel.call());
    EXPECT_TRUE(result.isRight());
    EXPECT_TRUE(link->closed.isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Sync cancelled with ") + kX).isEmpty());
}

TEST_F(SyncRepositoryTest, ShutdownCancelsEveryRunWaitsForItsCleanUpAndStartsNoMore) {
    StartSync start(repository);
    RecordedRun x(start.call(StartSyncParams{peer(kX), kProject}));
    settle();
    QWebSocket socket;
    sessionOf(kX)->onConnected(&socket);

    auto stopped = std::make_shared<bool>(false);
    // The lambda takes what it needs as parameters, not captures. Parameters are kept in the
    // coroutine frame, while captures would be gone with the temporary lambda once the coroutine
    // suspends.
    detach([](std::shared_ptr<SyncRepositoryImpl> held, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await held->shutdown();
        *done = true;
    }(repository, stopped));
    settle();
    // The run is failed and its socket closed while its session is still pending; shutdown itself
    // finishes only after the session has ended.
    EXPECT_EQ(x.failures(), 1);
    EXPECT_EQ(link->closed, QList<QWebSocket*>{&socket});
    sessionOf(kX)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    settle();
    EXPECT_TRUE(*stopped);
    EXPECT_TRUE(x.ended);
    EXPECT_EQ(foreground->stops, 1);

    // After shutdown a new start yields a stream that ends without any value, not even a failed
    // one, and no session is opened.
    RecordedRun late(repository->startSync(peer(kY), kProject));
    settle();
    EXPECT_TRUE(late.ended);
    EXPECT_TRUE(late.values.isEmpty());
    EXPECT_EQ(sessions.size(), 1u);
}

// This session ignores the cancellation and stays pending, so only the time limit can release
// shutdown. The first check shows that it really waits, the second that it gives up after
// kShutdownRunWait.
TEST_F(SyncRepositoryTest, ShutdownDoesNotWaitLongerThanItsBoundForASessionThatHangs) {
    RecordedRun x(repository->startSync(peer(kX), kProject));
    settle();
    auto stopped = std::make_shared<bool>(false);
    detach([](std::shared_ptr<SyncRepositoryImpl> held, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await held->shutdown();
        *done = true;
    }(repository, stopped));
    settle();
    EXPECT_FALSE(*stopped);
    scheduler->advance(SyncRepositoryImpl::kShutdownRunWait);
    settle();
    EXPECT_TRUE(*stopped);
    // Let the scripted session end so the run finishes before the fixture goes.
    sessionOf(kX)->fail(SyncConnectionException(QStringLiteral("closed"), SyncErrorCode::connectionLost));
    settle();
    // The late end adds no second failure to the one the shutdown already reported.
    EXPECT_EQ(x.failures(), 1);
}

// A wait is found by client, key and kind of answer together. An answer that matches none is
// logged and dropped, and a disconnect fails only the waits of that client.
TEST_F(SyncRepositoryTest, AClientsAnswersReachOnlyTheirWaitsAndADisconnectFailsWhatIsPending) {
    SyncPendingAckOrchestrator acks(scheduler);
    const SyncServerPendingAcks& pending = server->pendingAcks();
    const QString client = QStringLiteral("client-1");
    auto batch0 = acks.registerPendingAck<qint64, qint64>(0, client, *pending.batchAcks);
    auto batch1 = acks.registerPendingAck<qint64, qint64>(1, client, *pending.batchAcks);
    auto file = acks.registerPendingAck<QString, Unit>(QStringLiteral("img"), client, *pending.fileAcks);
    auto answered = acks.registerPendingAck<qint64, qint64>(7, QStringLiteral("client-2"), *pending.batchAcks);

    repository->deliverBatchAck(QStringLiteral("client-2"), 7, 100);
    // The first delivery used up the wait for batch 7, so this repeat is unexpected. Together with
    // index 5, for which client-1 has no wait, that makes the two log lines counted below.
    repository->deliverBatchAck(QStringLiteral("client-2"), 7, 100);
    repository->deliverBatchAck(client, 5, 1);
    repository->deliverFileAck(client, QStringLiteral("other"));
    // A file_ack wait for "img" exists, but none for a resume. The two kinds are kept apart, so
    // this is logged as unexpected and leaves the file wait pending.
    repository->deliverFileResume(client, QStringLiteral("img"), 3);
    EXPECT_TRUE(answered->answer.isCompleted());
    EXPECT_EQ(test::await(answered->answer.future()), 100);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received unexpected batch_ack")).size(), 2);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received unexpected file_ack")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Received unexpected file_resume")).size(), 1);

    disconnects.add(client);
    settle();
    // Both batch waits have the same answer type and fit in one loop; the file wait has another
    // type and is checked on its own.
    for (const auto* slot : {&batch0->answer, &batch1->answer}) {
        ASSERT_TRUE(slot->isCompleted());
        try {
            // Awaiting the future rethrows the error the wait was failed with, so its code and
            // text can be checked.
            test::await(slot->future());
            ADD_FAILURE() << "the wait did not fail";
        } catch (const SyncConnectionException& error) {
            EXPECT_EQ(error.code(), SyncErrorCode::connectionLost);
            EXPECT_EQ(error.message(), QStringLiteral("Peer disconnected before ACK"));
        }
    }
    EXPECT_TRUE(file->answer.isCompleted());
    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("Failed pending ACKs on peer disconnect"));
    ASSERT_EQ(lines.size(), 1);
    // Batches 0 and 1 and the file "img" make 3. The wait of client-2 is not among them.
    EXPECT_EQ((*lines[0].data)["pendingFailed"], 3);
    EXPECT_EQ((*lines[0].data)["clientId"], client.toStdString());
}

TEST(NoOpSyncRepositoryTest, StartsNothingAndAnswersEverythingEmpty) {
    NoOpSyncRepository repository;
    bool ended = false;
    int values = 0;
    Subscription listening = repository.startSync(Peer(), QStringLiteral("p"))
                                 .listen([&values](const SyncProgress&) { ++values; }, {}, [&ended] { ended = true; });
    test::drainEventLoop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(values, 0);
    EXPECT_TRUE(test::await(repository.cancelSync(std::nullopt, false)).isRight());
    EXPECT_EQ(test::await(repository.acceptSyncRequest(QStringLiteral("c"), {}, std::nullopt)).right(),
              SyncAcceptOutcome{});
    EXPECT_EQ(test::await(repository.applyIncomingChangelogs({}, QStringLiteral("p"), 3)).right(), 0);
    EXPECT_FALSE(repository.isSyncing());
}

} // namespace
} // namespace tovrin
