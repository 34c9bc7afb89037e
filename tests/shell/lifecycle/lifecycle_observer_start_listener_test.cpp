// Starting the lifecycle manager and the pin-state probe once discovery searches.

#include "lifecycle_test_fakes.h"
#include "shell/lifecycle/app_lifecycle_manager_impl.h"
#include "shell/lifecycle/lifecycle_observer_start_listener.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Wires the listener to a real lifecycle manager over fake neighbours, so the tests see both
// whether the manager was asked for and whether it really started.
class LifecycleObserverStartListenerTest : public ::testing::Test {
protected:
    // Called by each test after it has set the discovery state, because a listener built while
    // discovery is already searching acts during construction.
    std::unique_ptr<LifecycleObserverStartListener> makeListener() {
        return std::make_unique<LifecycleObserverStartListener>(
            activity,
            [this] {
                // Counts how often the listener asks for the manager. The fixture's manager exists
                // from the beginning, so this count is what shows whether the listener held back
                // its request.
                ++managerRequests;
                return manager;
            },
            repository, probe);
    }

    // Counts the listener's own log line, which tells a repeated start apart from a single one.
    int startLines() const {
        return static_cast<int>(
            logs.withMessage(QStringLiteral("AppLifecycleManager started after discovery active")).size());
    }

    // Declared first, so the capture is in place before the other members are built and outlives
    // them.
    test::LogCapture logs;
    test::CallJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeAppLifecycleEvents> events = std::make_shared<test::FakeAppLifecycleEvents>();
    std::shared_ptr<test::FakeDiscoveryActivity> activity = std::make_shared<test::FakeDiscoveryActivity>();
    std::shared_ptr<test::RecordingDiscoveryRepository> repository =
        std::make_shared<test::RecordingDiscoveryRepository>(journal);
    // Built from events, activity, repository and journal, so it must stay declared after them:
    // members are initialized in declaration order.
    std::shared_ptr<AppLifecycleManagerImpl> manager = std::make_shared<AppLifecycleManagerImpl>(
        events, activity, repository, std::make_shared<test::RecordingSyncRequestHandler>(journal),
        std::make_shared<test::RecordingForegroundTaskManager>(journal),
        std::make_shared<test::FakeInitialSyncRepository>());
    std::shared_ptr<test::RecordingPinStateProbeService> probe =
        std::make_shared<test::RecordingPinStateProbeService>();
    int managerRequests = 0;
};

// There is no event loop turn between construction and the checks, so this also fixes that the
// start is synchronous when discovery is already searching.
TEST_F(LifecycleObserverStartListenerTest, AlreadySearchingStartsAtOnce) {
    activity->searching = true;
    auto listener = makeListener();
    EXPECT_TRUE(listener->isStarted());
    EXPECT_TRUE(manager->isStarted());
    EXPECT_EQ(probe->starts, 1);
    const QList<LogEntry> lines =
        logs.withMessage(QStringLiteral("AppLifecycleManager started after discovery active"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].category, LogCategory::lifecycle);
    EXPECT_EQ(lines[0].tag, QStringLiteral("LifecycleStartListener"));
    // The manager started first, then the listener said so.
    EXPECT_LT(logs.messages().indexOf(QStringLiteral("Started lifecycle observation")),
              logs.messages().indexOf(QStringLiteral("AppLifecycleManager started after discovery active")));
}

TEST_F(LifecycleObserverStartListenerTest, SearchingErrorSearchingStartsOnce) {
    auto listener = makeListener();
    test::drainEventLoop();
    EXPECT_FALSE(listener->isStarted());
    EXPECT_EQ(managerRequests, 0); // not even created before discovery searches

    // All three changes are emitted before the loop runs, so the listener handles them as one
    // burst: two of them say true, yet one start must come out.
    activity->emitSearching(true);
    activity->emitSearching(false);
    activity->emitSearching(true);
    test::drainEventLoop();
    EXPECT_TRUE(listener->isStarted());
    EXPECT_EQ(managerRequests, 1);
    EXPECT_EQ(probe->starts, 1);
    EXPECT_EQ(startLines(), 1);
    // The manager registered with the app events once, which shows that it was not started a
    // second time either.
    EXPECT_EQ(events->addedListeners, 1);
}

TEST_F(LifecycleObserverStartListenerTest, NothingStartsAfterTheListenerIsGone) {
    auto listener = makeListener();
    activity->emitSearching(true); // queued for the next turn
    // Destroyed while the change is still waiting for delivery. The listener must drop its
    // subscription, or the pending event would reach a destroyed object.
    listener.reset();
    test::drainEventLoop();
    EXPECT_EQ(managerRequests, 0);
    EXPECT_EQ(probe->starts, 0);
}

TEST_F(LifecycleObserverStartListenerTest, ProbeFunctionsReadTheCurrentDiscoveryAndForeground) {
    activity->searching = true;
    auto listener = makeListener();
    ASSERT_EQ(probe->starts, 1);

    // Changed after the probe was started, so the next checks fail if the functions captured the
    // values at start instead of reading the repository at each call.
    repository->announcementId.reset();
    EXPECT_EQ(probe->localDeviceId(), std::nullopt);
    repository->announcementId = QStringLiteral("device-1");
    repository->peerList = test::peers({{QStringLiteral("peer-a"), QStringLiteral("Laptop"), QString()}});
    EXPECT_EQ(probe->localDeviceId(), std::optional<QString>(QStringLiteral("device-1")));
    EXPECT_EQ(probe->peers(), repository->peerList);

    struct Case {
        bool discoveryStarted;
        bool away;
        bool expected;
    };
    // Probing needs both conditions: started and in front gives true, while not started in front
    // gives false, and so does started but paused.
    for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        repository->started = c.discoveryStarted;
        // The state reaches shouldProbe through the manager that the listener started, so the
        // event has to be fired and the loop drained before asking.
        events->fire(c.away ? AppLifecycleState::paused : AppLifecycleState::resumed);
        test::drainEventLoop();
        EXPECT_EQ(probe->shouldProbe(), c.expected) << c.discoveryStarted << c.away;
    }
    // The functions stay usable after the listener is gone.
    listener.reset();
    // The fixture still owns the repository and the manager here; the functions must therefore
    // hold on to those and not to the listener.
    EXPECT_EQ(probe->localDeviceId(), std::optional<QString>(QStringLiteral("device-1")));
}

} // namespace
} // namespace tovrin
