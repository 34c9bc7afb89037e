// The sharing facade over the real owner and joiner handlers on loopback: the relayed streams, the
// foreground task of a transfer, the dialog-or-background rule, and the log lines.

#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "features/project_sharing/data/joiner/joiner_test_owner.h"
#include "features/project_sharing/data/owner/owner_share_fixture.h"
#include "features/project_sharing/data/repositories/initial_sync_repository_impl.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::await;

// Foreground work as a list of what was asked.
class RepoRecordingTasks final : public ForegroundTaskManager {
public:
    void initialize() override {}
    bool activeTask() const override { return running; }
    // Records the request and completes without suspending, so the order of the entries is the
    // order of the calls.
    QCoro::Task<void> startTask(ForegroundTaskType type) override {
        calls << QStringLiteral("start ") + foregroundTaskTypeName(type);
        running = true;
        co_return;
    }
    QCoro::Task<void> stopTask() override {
        calls << QStringLiteral("stop");
        running = false;
        co_return;
    }
    // The background and keep-alive calls leave no entry, so a comparison with the whole list
    // covers just the starts and stops of tasks.
    QCoro::Task<void> startBackgroundMode() override { co_return; }
    QCoro::Task<void> stopBackgroundMode() override { co_return; }
    QCoro::Task<void> startPairedKeepAlive() override { co_return; }
    QCoro::Task<void> stopPairedKeepAlive() override { co_return; }

    QStringList calls;
    bool running = false;
};

// One facade gets both the joiner's and the owner's handler, and one task recorder serves both. A
// complete share in a single test therefore records two starts and two stops.
class InitialSyncRepositoryImplTest : public test::OwnerShareFixture {
public:
    InitialSyncRepositoryImplTest() {
        await(joinerStorage->initialize());
        JoinerSyncHandlerDeps deps;
        deps.import = joinerImport;
        deps.discovery = std::make_shared<test::JoinerPeersDiscovery>();
        deps.files = joinerFiles;
        deps.keys = joinerKeys;
        deps.dialer = createLanDialer(scheduler);
        // The dialer and the handler use the fixture's scheduler, so connection timing follows
        // virtual time; the fixed jitter keeps retry delays the same from run to run.
        deps.scheduler = scheduler;
        deps.wallClock = scheduler->wallClock();
        deps.jitter = std::make_shared<test::FixedRetryJitter>(QList<double>{0.5});
        joinerHandler = std::make_shared<JoinerSyncHandler>(deps);
        repository = createInitialSyncRepository(tasks, joinerHandler, handler);
        // One row of users and 120 of nodes; the whole-share test expects them to be applied as
        // chunks 0, 1 and 2.
        exporter->tables = {{QStringLiteral("users"), 1}, {QStringLiteral("nodes"), 120}};
    }
    ~InitialSyncRepositoryImplTest() override {
        // The subscriptions go first because their callbacks write into this object. The join is
        // then cancelled while the handler still exists, and the facade is released before the
        // handler.
        ownerEvents.cancel();
        joinerEvents.cancel();
        await(repository->cancelJoin());
        repository.reset();
        joinerHandler.reset();
    }

    // An offer through the facade's use cases, listened for by a dialog.
    QrPayload offerAndListen() {
        // A failed offer is noted with EXPECT, since a fatal assertion cannot return from a
        // function that yields a value. Calling this again replaces the subscription, while the
        // seen events and the count of ended streams carry on.
        GenerateQrPayload generate(repository);
        const FailureOr<QrPayload> offer = await(generate.call(
            {test::kShareProject, QStringLiteral("Plant"), test::kShareOwnerDevice, QStringLiteral("Owner PC"), {}}));
        EXPECT_TRUE(offer.isRight());
        ListenForJoiner listening(repository);
        ownerEvents =
            listening.call(offer.right())
                .listen([this](const InitialSyncEvent& event) { ownerSeen << event; }, {}, [this] { ++ownerDone; });
        return offer.right();
    }
    // The offer as the joiner reaches it here: the owner's server on loopback.
    QrPayload onLoopback(QrPayload offer) const {
        // Works on its own copy. Clearing the candidates leaves loopback as the one address in the
        // offer, while its port and access code stay as issued.
        offer.ipAddress = QStringLiteral("127.0.0.1");
        offer.candidateIps.clear();
        return offer;
    }
    // Returns without waiting for a result; what happens next gathers in the list of seen events,
    // and the end of the stream is counted.
    void join(const QrPayload& offer) {
        ConnectAndJoin joining(repository);
        joinerEvents =
            joining.call({offer, test::kShareJoinerDevice, QStringLiteral("Joiner PC"), QStringLiteral("U2")})
                .listen([this](const InitialSyncEvent& event) { joinerSeen << event; }, {}, [this] { ++joinerDone; });
    }
    // Joins, confirms on acceptance, and waits for the whole project on both sides.
    void shareWholeProject(const QrPayload& offer) {
        join(onLoopback(offer));
        // The confirmation needs an open connection to the owner and fails without one, so the
        // acceptance is awaited first.
        ASSERT_TRUE(pump([&] { return !eventsOf<JoinAcceptedEvent>(joinerSeen).isEmpty(); }));
        ConfirmReadyToReceive confirm(repository);
        ASSERT_TRUE(await(confirm.call(NoParams{})).isRight());
        // This waits for the joiner's completion; a test that needs the owner's waits for it
        // separately. A failed assertion in this helper returns to the test, which then carries
        // on.
        ASSERT_TRUE(pump([&] { return !eventsOf<SyncCompleteEvent>(joinerSeen).isEmpty(); }, 20s));
    }

    // The facade's own lines: debug entries of its tag (the handlers log some of the same texts at info).
    qsizetype facadeLines(const QString& message) const {
        qsizetype count = 0;
        for (const LogEntry& entry : logs.withMessage(message)) {
            if (entry.level == LogLevel::debug && entry.tag == QStringLiteral("InitialSyncRepo")) {
                ++count;
            }
        }
        return count;
    }
    // Sockets settle and virtual time moves on in steps until `done` or the virtual limit.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // Each round gives the sockets up to 25 ms of real time, then moves the virtual clock by
        // 250 ms. A limit of 30 s means at most 120 moves, about 3 s of real waiting. The
        // condition is tried once more after the last move, before the limit is judged.
        const auto end = scheduler->elapsed() + limit;
        while (!pump(done, 25ms)) {
            if (scheduler->elapsed() >= end) {
                return false;
            }
            scheduler->advance(250ms);
        }
        return true;
    }

    std::shared_ptr<RepoRecordingTasks> tasks = std::make_shared<RepoRecordingTasks>();
    QString joinerFolder = test::makeTestSubdir(QStringLiteral("repo-joiner"));
    std::shared_ptr<test::MigratedDatabase> joinerDatabase = std::make_shared<test::MigratedDatabase>();
    // Members are initialized in the order they are declared: the folder has to stand before this
    // storage, and the storage and database before the file service that takes them.
    std::shared_ptr<ImageStorageService> joinerStorage =
        std::make_shared<ImageStorageService>([path = joinerFolder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<SyncFileTransferService> joinerFiles = std::make_shared<SyncFileTransferService>(
        joinerDatabase, joinerStorage, std::make_shared<test::InlineIsolateRunner>(),
        std::make_shared<InMemoryPreferenceStore>(), nullptr, [](const QString&) { return qint64(-1); });
    std::shared_ptr<test::JoinerFakeImport> joinerImport = std::make_shared<test::JoinerFakeImport>();
    std::shared_ptr<test::InMemorySessionKeyStore> joinerKeys = std::make_shared<test::InMemorySessionKeyStore>();
    std::shared_ptr<JoinerSyncHandler> joinerHandler;
    std::shared_ptr<InitialSyncRepository> repository;
    Subscription ownerEvents;
    Subscription joinerEvents;
    QList<InitialSyncEvent> ownerSeen;
    QList<InitialSyncEvent> joinerSeen;
    // Counts ended streams, not events, and is shared by all offers a test makes.
    int ownerDone = 0;
    int joinerDone = 0;
};

TEST_F(InitialSyncRepositoryImplTest, AWholeShareRunsThroughTheFacadeOnBothSidesAndGivesBackTheTask) {
    // The background listener is set up although nothing should reach it; without it, the empty
    // list checked below would prove nothing.
    listenInBackground();
    const QrPayload offer = offerAndListen();
    EXPECT_EQ(facadeLines(QStringLiteral("Generating QR payload")), 1);
    EXPECT_EQ(facadeLines(QStringLiteral("Listening for joiner")), 1);
    shareWholeProject(offer);
    EXPECT_EQ(facadeLines(QStringLiteral("Connecting and joining")), 1);
    EXPECT_EQ(facadeLines(QStringLiteral("Confirming ready to receive")), 1);
    // The owner hears of the completion from the joiner, so its own event may come later and needs
    // a wait of its own.
    ASSERT_TRUE(pump([&] { return !eventsOf<SyncCompleteEvent>(ownerSeen).isEmpty(); }));

    // The owner's dialog had every event and names the joiner; the joiner applied every chunk.
    const QList<SyncCompleteEvent> owned = eventsOf<SyncCompleteEvent>(ownerSeen);
    ASSERT_EQ(owned.size(), 1);
    EXPECT_EQ(owned.first().peerDeviceId, test::kShareJoinerDevice);
    EXPECT_EQ(owned.first().projectId, test::kShareProject);
    EXPECT_FALSE(eventsOf<JoinerRequestedEvent>(ownerSeen).isEmpty());
    // Three entries in rising order: each chunk was applied once, with none missing or repeated.
    EXPECT_EQ(joinerImport->applied, (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(joinerImport->finalized, 1);
    // Late events get the chance to arrive before the check that there were none.
    settle();
    // A dialog listened, so nothing reached the background.
    EXPECT_TRUE(backgroundEvents.isEmpty());
    EXPECT_FALSE(repository->isTransferActive());
    // Each side took the transfer task once and gave it back at its completion.
    EXPECT_EQ(tasks->calls, (QStringList{QStringLiteral("start transfer"), QStringLiteral("start transfer"),
                                         QStringLiteral("stop"), QStringLiteral("stop")}));
}

TEST_F(InitialSyncRepositoryImplTest, WithTheDialogGoneTheCompletionReachesTheBackground) {
    listenInBackground();
    const QrPayload offer = offerAndListen();
    join(onLoopback(offer));
    ASSERT_TRUE(pump([&] { return !eventsOf<JoinAcceptedEvent>(joinerSeen).isEmpty(); }));
    // The dialog closes as the transfer starts; the relay itself still listens to the owner.
    ownerEvents.cancel();
    ASSERT_TRUE(await(repository->confirmReadyToReceive()).isRight());
    ASSERT_TRUE(pump([&] { return !eventsOf<SyncCompleteEvent>(backgroundEvents).isEmpty(); }, 20s));
    EXPECT_EQ(eventsOf<SyncCompleteEvent>(backgroundEvents).first().peerDeviceId, test::kShareJoinerDevice);
    // The owner's task was given back all the same.
    ASSERT_TRUE(pump([&] { return tasks->calls.count(QStringLiteral("stop")) == 2; }));
}

TEST_F(InitialSyncRepositoryImplTest, StoppingEndsTheDialogStreamAndGivesBackTheTask) {
    offerAndListen();
    // The task is taken with the offer itself, before anyone has joined.
    EXPECT_EQ(tasks->calls, QStringList{QStringLiteral("start transfer")});
    StopSharing stop(repository);
    ASSERT_TRUE(await(stop.call(NoParams{})).isRight());
    EXPECT_EQ(facadeLines(QStringLiteral("Stopping sharing")), 1);
    ASSERT_TRUE(pump([&] { return ownerDone == 1; }));
    EXPECT_EQ(tasks->calls, (QStringList{QStringLiteral("start transfer"), QStringLiteral("stop")}));
    // Stopping also withdraws the offer: its access code is no longer among the active ones.
    EXPECT_TRUE(invites->activeCodes().isEmpty());
}

TEST_F(InitialSyncRepositoryImplTest, ANewOfferEndsTheEarlierDialogStreamButKeepsOneTask) {
    offerAndListen();
    // The first dialog keeps listening to its stream while the second offer is made.
    const Subscription firstDialog = std::move(ownerEvents);
    offerAndListen();
    // Both dialogs add to the same counter, so a value of 1 means that one stream ended while the
    // other is still open.
    ASSERT_TRUE(pump([&] { return ownerDone == 1; }));
    EXPECT_EQ(tasks->calls, QStringList{QStringLiteral("start transfer")});
}

TEST_F(InitialSyncRepositoryImplTest, AFailedConnectIsPassedOnAfterTheTaskIsGivenBack) {
    // Built by hand instead of by the owner. It is complete and valid for 15 minutes of the
    // scheduler's clock, so the failure comes from the connection and not from an expired offer.
    QrPayload offer;
    offer.ipAddress = QStringLiteral("127.0.0.1");
    offer.port = ports.last(); // nobody listens there
    offer.projectId = test::kShareProject;
    offer.accessCode = QStringLiteral("ABC234");
    offer.createdAt = scheduler->wallClock()->now();
    offer.expiresAt = offer.createdAt.add(15min);
    join(offer);
    // Attempts to connect are timed by the virtual clock, which merely pumping the event loop
    // would not move.
    ASSERT_TRUE(advanceUntil([&] { return !eventsOf<SyncErrorEvent>(joinerSeen).isEmpty(); }, 30s));
    EXPECT_EQ(eventsOf<SyncErrorEvent>(joinerSeen).first().message, QStringLiteral("Failed to connect"));
    // Checked without another wait: by the time the error is seen, the stop must already be
    // recorded.
    EXPECT_EQ(tasks->calls, (QStringList{QStringLiteral("start transfer"), QStringLiteral("stop")}));

    // Cancelling afterwards ends the stream; the task is not given back twice.
    CancelJoin cancel(repository);
    ASSERT_TRUE(await(cancel.call(NoParams{})).isRight());
    EXPECT_EQ(facadeLines(QStringLiteral("Cancelling join")), 1);
    // The error alone does not end the joiner's stream; cancelling does, and the end is counted
    // once.
    ASSERT_TRUE(pump([&] { return joinerDone == 1; }));
    EXPECT_EQ(tasks->calls.count(QStringLiteral("stop")), 1);
}

TEST_F(InitialSyncRepositoryImplTest, ParsingAndConfirmingWithoutAJoin) {
    ParseQrCode parse(repository);
    // Parsing is synchronous and reports a bad text as the left value of its result, with nothing
    // thrown.
    const FailureOr<QrPayload> bad = parse.call(QStringLiteral("not an offer"));
    ASSERT_TRUE(bad.isLeft());
    EXPECT_EQ(bad.left().errorMessage(), QStringLiteral("Invalid QR code format"));
    EXPECT_EQ(facadeLines(QStringLiteral("Parsing QR code")), 1);
    // Without a join there is no connection to confirm on, so the call returns a failure at once.
    const FailureOr<Unit> confirmed = await(repository->confirmReadyToReceive());
    ASSERT_TRUE(confirmed.isLeft());
    EXPECT_EQ(confirmed.left().errorMessage(), QStringLiteral("No active connection to owner"));
    // Neither a rejected code nor a refused confirmation may take the foreground task.
    EXPECT_TRUE(tasks->calls.isEmpty());
}

} // namespace
} // namespace tovrin
