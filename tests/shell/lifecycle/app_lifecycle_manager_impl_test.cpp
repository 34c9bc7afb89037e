// The lifecycle manager: what it pauses when the application goes away and what it repairs on return.

#include "core/util/json.h"
#include "lifecycle_test_fakes.h"
#include "shell/lifecycle/app_lifecycle_manager_impl.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The tests find the manager's lines by these exact texts, dash included. A wording changed on one
// side only breaks the size checks, while the isEmpty checks would go on passing without proving
// anything.
const QString kBackgroundLine = QStringLiteral("App moved to background — starting keep-alive");
const QString kHiddenLine = QStringLiteral("App hidden — starting keep-alive (no transfer pause)");
const QString kForegroundLine = QStringLiteral("App moved to foreground — stopping keep-alive");
const QString kCompleteLine = QStringLiteral("Foreground resume complete");

// One manager runs over fakes, several of which write into a single journal, so the order of steps
// across different collaborators can be compared as one list. The manager is the last member: its
// initialiser needs the fakes, and it is destroyed before them.
class AppLifecycleManagerImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.start();
        // The start itself logs a line; clearing it lets each test count lines from zero.
        logs.clear();
    }

    // Fires the states and lets every detached step run.
    void fire(std::initializer_list<AppLifecycleState> states) {
        // States go out back to back, with no turn of the loop between them, so a later state can
        // arrive while the steps of an earlier one are still pending. Call fire() twice when the
        // first steps must have finished.
        for (const AppLifecycleState state : states) {
            events->fire(state);
        }
        test::drainEventLoop();
    }

    test::LogCapture logs;
    test::UncaughtErrors uncaught;
    test::CallJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeAppLifecycleEvents> events = std::make_shared<test::FakeAppLifecycleEvents>();
    std::shared_ptr<test::FakeDiscoveryActivity> activity = std::make_shared<test::FakeDiscoveryActivity>();
    std::shared_ptr<test::RecordingDiscoveryRepository> repository =
        std::make_shared<test::RecordingDiscoveryRepository>(journal);
    std::shared_ptr<test::RecordingSyncRequestHandler> handler =
        std::make_shared<test::RecordingSyncRequestHandler>(journal);
    std::shared_ptr<test::RecordingForegroundTaskManager> tasks =
        std::make_shared<test::RecordingForegroundTaskManager>(journal);
    std::shared_ptr<test::FakeInitialSyncRepository> sharing = std::make_shared<test::FakeInitialSyncRepository>();
    AppLifecycleManagerImpl manager{events, activity, repository, handler, tasks, sharing};
};

TEST_F(AppLifecycleManagerImplTest, HiddenThenPausedGoesAwayOnceAndTheResumeRepairsOnce) {
    activity->searching = true;
    tasks->active = true;
    sharing->transferActive = true;

    // hidden comes first and does the work. The three states after it find the app already away,
    // so they add no second pause, no second keep-alive and no background line.
    fire({AppLifecycleState::hidden, AppLifecycleState::paused, AppLifecycleState::detached,
          AppLifecycleState::inactive});
    EXPECT_FALSE(manager.isInForeground());
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("pauseDiscoveryRefresh"), QStringLiteral("startBackgroundMode")}));
    EXPECT_EQ(logs.withMessage(kHiddenLine).size(), 1);
    EXPECT_TRUE(logs.withMessage(kBackgroundLine).isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Lifecycle state changed")).size(), 4);

    journal->clear();
    int resumedEvents = 0;
    Subscription subscription = manager.resumedAfterSuspension().listen([&](const Unit&) { ++resumedEvents; });
    fire({AppLifecycleState::resumed, AppLifecycleState::resumed});
    EXPECT_TRUE(manager.isInForeground());
    // The whole list is compared, so order counts: the background mode stops first, and the server
    // is ensured before the sync handler starts. The second resumed adds no entry.
    EXPECT_EQ(*journal,
              (QStringList{QStringLiteral("stopBackgroundMode"), QStringLiteral("resumeDiscoveryRefresh"),
                           QStringLiteral("ensureServerListening(foreground-resume)"),
                           QStringLiteral("syncRequestHandler.start"), QStringLiteral("handleNetworkChanged")}));
    EXPECT_EQ(logs.withMessage(kForegroundLine).size(), 1);
    const QList<LogEntry> complete = logs.withMessage(kCompleteLine);
    ASSERT_EQ(complete.size(), 1);
    EXPECT_EQ(complete[0].level, LogLevel::debug);
    EXPECT_EQ(complete[0].category, LogCategory::lifecycle);
    EXPECT_EQ(complete[0].tag, QStringLiteral("AppLifecycleManager"));
    EXPECT_EQ(resumedEvents, 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(AppLifecycleManagerImplTest, PausedWritesTheBackgroundLineWithTaskAndTransfer) {
    // The two flags get opposite values, so that a mix-up of the fields in the logged data would
    // show.
    tasks->active = true;
    sharing->transferActive = false;
    fire({AppLifecycleState::paused});
    const QList<LogEntry> lines = logs.withMessage(kBackgroundLine);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].data, Json({{"activeTask", true}, {"activeTransfer", false}}));
    const QList<LogEntry> changed = logs.withMessage(QStringLiteral("Lifecycle state changed"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].data, Json({{"state", "paused"}}));
}

TEST_F(AppLifecycleManagerImplTest, ResumeWithoutDiscoveryStillStartsTheSyncHandler) {
    // Discovery that was not started has no refresh to pause or resume and no server to ensure,
    // which leaves just the background mode calls and the handler.
    repository->started = false;
    fire({AppLifecycleState::paused});
    EXPECT_EQ(*journal, QStringList{QStringLiteral("startBackgroundMode")});

    journal->clear();
    fire({AppLifecycleState::resumed});
    EXPECT_EQ(*journal,
              (QStringList{QStringLiteral("stopBackgroundMode"), QStringLiteral("syncRequestHandler.start")}));
    EXPECT_EQ(logs.withMessage(kCompleteLine).size(), 1);
}

TEST_F(AppLifecycleManagerImplTest, AListeningHandlerIsLeftAlone) {
    handler->listening = true;
    fire({AppLifecycleState::hidden, AppLifecycleState::resumed});
    EXPECT_FALSE(journal->contains(QStringLiteral("syncRequestHandler.start")));
}

TEST_F(AppLifecycleManagerImplTest, FailingPauseAndResumeOfRefreshAreWarningsAndTheSequenceGoesOn) {
    repository->failPause = true;
    repository->failResume = true;
    fire({AppLifecycleState::paused, AppLifecycleState::resumed});

    for (const QString& message :
         {QStringLiteral("Failed to pause discovery refresh"), QStringLiteral("Failed to resume discovery refresh")}) {
        const QList<LogEntry> warnings = logs.withMessage(message);
        ASSERT_EQ(warnings.size(), 1) << message.toStdString();
        EXPECT_EQ(warnings[0].level, LogLevel::warning);
        // A missing exception becomes an empty string here, which fails the check instead of
        // throwing out of the test.
        EXPECT_TRUE(warnings[0].exception.value_or(QString()).contains(QStringLiteral("refused")));
    }
    // This step follows the refused resume of the refresh, so its presence shows that the warning
    // did not end the sequence.
    EXPECT_TRUE(journal->contains(QStringLiteral("ensureServerListening(foreground-resume)")));
    EXPECT_EQ(logs.withMessage(kCompleteLine).size(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

TEST_F(AppLifecycleManagerImplTest, AServerFailureEndsTheTransitionAsAnUncaughtErrorAndStaysInForeground) {
    // Unlike a refused refresh, this failure is not turned into a warning. It leaves the resume,
    // so the handler start, the completion line and the event are all missing, while the
    // foreground flag was set before it and stays.
    repository->failEnsureServer = true;
    int resumedEvents = 0;
    Subscription subscription = manager.resumedAfterSuspension().listen([&](const Unit&) { ++resumedEvents; });
    fire({AppLifecycleState::paused, AppLifecycleState::resumed});

    EXPECT_TRUE(manager.isInForeground());
    EXPECT_FALSE(journal->contains(QStringLiteral("syncRequestHandler.start")));
    EXPECT_TRUE(logs.withMessage(kCompleteLine).isEmpty());
    ASSERT_EQ(uncaught.errors.size(), 1u);
    EXPECT_EQ(uncaught.errors[0], QStringLiteral("bind failed"));
    EXPECT_EQ(resumedEvents, 0);
}

TEST_F(AppLifecycleManagerImplTest, GoingAwayDuringAResumeTakesEffectAtOnceAndSkipsTheResumedEvent) {
    Completer<void> gate;
    // The gate holds the resume at the stopping of the background mode, the first step of the
    // sequence, so the test can act in the middle of it.
    tasks->stopGate = gate;
    int resumedEvents = 0;
    Subscription subscription = manager.resumedAfterSuspension().listen([&](const Unit&) { ++resumedEvents; });
    fire({AppLifecycleState::paused, AppLifecycleState::resumed});
    EXPECT_TRUE(manager.isInForeground());

    // The flag and the hidden line must change although the earlier resume is still suspended:
    // going away is not queued behind it.
    fire({AppLifecycleState::hidden});
    EXPECT_FALSE(manager.isInForeground());
    EXPECT_EQ(logs.withMessage(kHiddenLine).size(), 1);

    gate.complete();
    test::drainEventLoop();
    // The held resume still runs to its end and writes its line, but the event is left out because
    // the app is away again by then.
    EXPECT_EQ(logs.withMessage(kCompleteLine).size(), 1);
    EXPECT_EQ(resumedEvents, 0);
    EXPECT_FALSE(manager.isInForeground());
}

TEST_F(AppLifecycleManagerImplTest, StartObservesOnceAndNothingIsObservedBeforeIt) {
    // Shares the events fake with the fixture's manager, whose start in SetUp already accounts for
    // one listener.
    AppLifecycleManagerImpl fresh{events, activity, repository, handler, tasks, sharing};
    EXPECT_FALSE(fresh.isStarted());
    EXPECT_EQ(events->addedListeners, 1); // the fixture's manager only
    fresh.start();
    fresh.start();
    EXPECT_TRUE(fresh.isStarted());
    // One from the fixture plus one from the first start(); the second start() adds neither a
    // listener nor a log line.
    EXPECT_EQ(events->addedListeners, 2);
    const QList<LogEntry> started = logs.withMessage(QStringLiteral("Started lifecycle observation"));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].level, LogLevel::info);
    EXPECT_EQ(started[0].tag, QStringLiteral("AppLifecycleManager"));
}

} // namespace
} // namespace tovrin
