// The inert stand-ins the lifecycle services run with until the real sync services are registered, with
// nothing shared.

#include "core/infrastructure/foreground_task/foreground_task_manager_impl.h"
#include "features/changelog_sync/data/no_op_sync_request_handler.h"
#include "features/synced_devices/data/no_op_pin_state_probe_service.h"
#include "lifecycle_test_fakes.h"
#include "shell/lifecycle/app_lifecycle_manager_impl.h"
#include "shell/lifecycle/lifecycle_observer_start_listener.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Uses the real task manager, lifecycle manager and start listener together, to show that a pause
// and resume runs through without errors when the sync services behind them do nothing.
TEST(NoOpNeighboursTest, LifecycleServicesRunOverTheInertStandIns) {
    test::LogCapture logs;
    // Collects errors that escape from work on the event loop, which no expectation inside the
    // test body would otherwise see.
    test::UncaughtErrors uncaught;
    auto events = std::make_shared<test::FakeAppLifecycleEvents>();
    // Discovery that never searches.
    auto activity = std::make_shared<test::FakeDiscoveryActivity>();
    // Gets a journal of its own that nobody reads, because this test checks log lines and not the
    // order of calls.
    auto repository = std::make_shared<test::RecordingDiscoveryRepository>(std::make_shared<QStringList>());
    repository->started = false;
    // Shares the events object with the lifecycle manager, so both get the same pause and resume.
    auto tasks = std::make_shared<ForegroundTaskManagerImpl>(events);
    tasks->initialize();
    auto manager = std::make_shared<AppLifecycleManagerImpl>(events, activity, repository,
                                                             std::make_shared<NoOpSyncRequestHandler>(), tasks,
                                                             std::make_shared<test::FakeInitialSyncRepository>());

    // Discovery never searches, so the listener never starts anything.
    int requests = 0;
    LifecycleObserverStartListener listener(
        activity,
        [&] {
            ++requests;
            // The cast makes the lambda return a pointer to the interface instead of the
            // implementation type.
            return std::static_pointer_cast<AppLifecycleManager>(manager);
        },
        repository, std::make_shared<NoOpPinStateProbeService>());
    test::drainEventLoop();
    EXPECT_FALSE(listener.isStarted());
    EXPECT_EQ(requests, 0);

    // Started by hand, since the listener above has just been shown not to do it.
    manager->start();
    // Both events are fired before the loop runs, so the resume arrives while the work for the
    // pause may still be pending. The manager must still end in the foreground with one completed
    // resume.
    events->fire(AppLifecycleState::paused);
    events->fire(AppLifecycleState::resumed);
    test::drainEventLoop();
    EXPECT_TRUE(manager->isInForeground());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Foreground resume complete")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("App lifecycle: resumed")).size(), 1);
    EXPECT_TRUE(uncaught.errors.empty());
}

} // namespace
} // namespace tovrin
