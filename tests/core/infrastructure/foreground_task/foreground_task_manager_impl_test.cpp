// The keep-alive task manager on a platform without background services: the queue, the flags and the
// lifecycle lines.

#include "core/infrastructure/foreground_task/foreground_task_manager_impl.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/util/completer.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_app_lifecycle_events.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// Matched character for character against the logged message, dash and leading space included.
const QString kQueueSuffix = QStringLiteral(" — another foreground task transition is in progress");

// The manager is declared last because it is built from the events source. It is also destroyed
// first, while the source and the log capture still exist. Tests call initialize themselves, so
// that the state before it can be checked too.
class ForegroundTaskManagerImplTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    std::shared_ptr<test::FakeAppLifecycleEvents> events = std::make_shared<test::FakeAppLifecycleEvents>();
    ForegroundTaskManagerImpl manager{events};

    // Keeps only the messages about waiting transitions, in logged order, so that other lines do
    // not disturb the counts.
    QStringList queueLines() const {
        QStringList lines;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.message.startsWith(QStringLiteral("Queueing "))) {
                lines << entry.message;
            }
        }
        return lines;
    }
};

// Both flags start false and are set by initialize, not by the constructor, so reading them
// earlier says nothing about the platform.
TEST_F(ForegroundTaskManagerImplTest, InitializeMarksBothFacilitiesUnsupported) {
    EXPECT_FALSE(manager.backgroundModeUnsupported());
    EXPECT_FALSE(manager.taskServiceUnsupported());
    manager.initialize();
    EXPECT_TRUE(manager.backgroundModeUnsupported());
    EXPECT_TRUE(manager.taskServiceUnsupported());
}

// Unsupported operations still have to finish normally: callers can await them without asking
// about the platform first, and the state they read afterwards stays inactive.
TEST_F(ForegroundTaskManagerImplTest, EveryOperationCompletesWithoutChangingAMode) {
    manager.initialize();
    for (const ForegroundTaskType type :
         {ForegroundTaskType::sync, ForegroundTaskType::transfer, ForegroundTaskType::backgroundKeepAlive}) {
        SCOPED_TRACE(foregroundTaskTypeName(type).toStdString());
        // Each operation is awaited before the next begins. Overlapping calls would write queue
        // lines and break the check for an empty log at the end.
        test::await(manager.startTask(type));
        EXPECT_FALSE(manager.activeTask());
        test::await(manager.stopTask());
        EXPECT_FALSE(manager.activeTask());
    }
    test::await(manager.startBackgroundMode());
    test::await(manager.startPairedKeepAlive());
    EXPECT_FALSE(manager.backgroundMode());
    EXPECT_FALSE(manager.pairedKeepAlive());
    test::await(manager.stopBackgroundMode());
    test::await(manager.stopPairedKeepAlive());
    EXPECT_FALSE(manager.transitionRunning());
    // Nothing ran concurrently, so nothing was queued behind a running body; the bodies log nothing.
    EXPECT_TRUE(logs.entries().isEmpty()) << logs.messages().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(ForegroundTaskManagerImplTest, QueuedOperationsRunInCallOrderAndTheQueueLineNamesTheWaitingOne) {
    manager.initialize();
    QStringList order;
    // Holds the first body open until the test completes it, which makes the overlap certain and
    // independent of timing.
    Completer<void> gate;
    // The body touches its captures again after the suspension, and those live in the lambda
    // object, not in the coroutine frame. The manager therefore has to keep the body it was given
    // until the body has finished.
    auto first = manager.runTransition(QStringLiteral("first"), [&]() -> QCoro::Task<void> {
        order << QStringLiteral("first started");
        // The copy lives in the coroutine frame and shares its state with gate, so completing gate
        // resumes this wait.
        Completer<void> wait = gate;
        co_await wait.future();
        order << QStringLiteral("first finished");
    });
    EXPECT_TRUE(manager.transitionRunning());

    // Not awaited here: the first body is waiting at the gate, so awaiting this would never
    // return. Calling it is enough to queue it and write its line.
    auto second = manager.startBackgroundMode();
    auto third = manager.runTransition(QStringLiteral("third"), [&]() -> QCoro::Task<void> {
        order << QStringLiteral("third");
        co_return;
    });
    test::drainEventLoop();
    // Even with the event loop drained, the third body has not started, because the one ahead of
    // it is still suspended.
    EXPECT_EQ(order, QStringList{QStringLiteral("first started")});
    EXPECT_EQ(queueLines(), (QStringList{QStringLiteral("Queueing start background mode") + kQueueSuffix,
                                         QStringLiteral("Queueing third") + kQueueSuffix}));
    const QList<LogEntry> line = logs.withMessage(QStringLiteral("Queueing start background mode") + kQueueSuffix);
    ASSERT_EQ(line.size(), 1);
    EXPECT_EQ(line[0].level, LogLevel::debug);
    EXPECT_EQ(line[0].category, LogCategory::appLifecycle);
    EXPECT_EQ(line[0].tag, QStringLiteral("ForegroundTaskManager"));

    gate.complete();
    // Awaited in reverse on purpose: the order of execution must come from the order of the calls,
    // not from who waits first.
    test::await(std::move(third));
    test::await(std::move(second));
    test::await(std::move(first));
    EXPECT_EQ(order, (QStringList{QStringLiteral("first started"), QStringLiteral("first finished"),
                                  QStringLiteral("third")}));
    EXPECT_FALSE(manager.transitionRunning());

    // Idle again: a new operation is not reported as queued.
    test::await(manager.stopBackgroundMode());
    // The count stays at the two earlier lines, since the queue was empty when this operation was
    // called.
    EXPECT_EQ(queueLines().size(), 2);
}

// Queues a plain body and a public operation behind one that throws. The exception belongs to the
// failing call's task alone; those behind it must run as if it had succeeded.
TEST_F(ForegroundTaskManagerImplTest, AFailingBodyFailsItsCallerOnlyAndDoesNotBlockTheNext) {
    manager.initialize();
    Completer<void> gate;
    auto failing = manager.runTransition(QStringLiteral("failing"), [&]() -> QCoro::Task<void> {
        Completer<void> wait = gate;
        co_await wait.future();
        // Thrown after the suspension, so the failure happens when the other two are already
        // queued behind it.
        throw std::runtime_error("service refused");
    });
    bool nextRan = false;
    auto next = manager.runTransition(QStringLiteral("next"), [&]() -> QCoro::Task<void> {
        nextRan = true;
        co_return;
    });
    auto publicOperation = manager.stopTask();

    gate.complete();
    // Awaiting rethrows the body's exception with its type kept, so a caller can tell what failed.
    EXPECT_THROW(test::await(std::move(failing)), std::runtime_error);
    test::await(std::move(next));
    EXPECT_NO_THROW(test::await(std::move(publicOperation)));
    EXPECT_TRUE(nextRan);
    // A failure must release the queue as well; otherwise later calls would wait for a transition
    // that has already ended.
    EXPECT_FALSE(manager.transitionRunning());
}

// Five events are fired but four lines are expected, because the first comes before initialize has
// subscribed. With the second initialize subscribing again there would be eight.
TEST_F(ForegroundTaskManagerImplTest, WritesOneLifecycleLinePerStateChangeAfterInitialize) {
    events->fire(AppLifecycleState::hidden); // not observed yet
    manager.initialize();
    manager.initialize(); // a second call does not double the lines
    for (const AppLifecycleState state : {AppLifecycleState::inactive, AppLifecycleState::hidden,
                                          AppLifecycleState::paused, AppLifecycleState::resumed}) {
        events->fire(state);
    }
    QList<LogEntry> lines;
    // Lines with other messages are passed over, so the count covers lifecycle lines only.
    for (const LogEntry& entry : logs.entries()) {
        if (entry.message.startsWith(QStringLiteral("App lifecycle: "))) {
            lines << entry;
        }
    }
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].message, QStringLiteral("App lifecycle: inactive"));
    EXPECT_EQ(lines[1].message, QStringLiteral("App lifecycle: hidden"));
    EXPECT_EQ(lines[2].message, QStringLiteral("App lifecycle: paused"));
    EXPECT_EQ(lines[3].message, QStringLiteral("App lifecycle: resumed"));
    for (const LogEntry& line : lines) {
        EXPECT_EQ(line.level, LogLevel::info);
        EXPECT_EQ(line.category, LogCategory::appLifecycle);
        EXPECT_EQ(line.tag, QStringLiteral("ForegroundTaskManager"));
        // This build runs on Linux and says so, rather than naming another platform.
        EXPECT_EQ(line.data, Json({{"platform", platformName()}}));
    }
    // Fixes the expected name itself; the loop above compares platformName with its own result and
    // would accept any value.
    EXPECT_EQ(platformName(), QStringLiteral("linux"));
}

// Uses a second manager that can be destroyed within the test. The fixture's own manager is not
// initialized here and does not listen, so the count goes from 1 to 0.
TEST_F(ForegroundTaskManagerImplTest, StopsObservingTheLifecycleWhenDestroyed) {
    auto other = std::make_unique<ForegroundTaskManagerImpl>(events);
    other->initialize();
    EXPECT_EQ(events->liveListeners(), 1);
    other.reset();
    EXPECT_EQ(events->liveListeners(), 0);
    events->fire(AppLifecycleState::paused); // must not reach the destroyed manager
}

} // namespace
} // namespace tovrin
