#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"
#include "support/event_loop_helpers.h"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// The GUI application's states and its quit reach the listeners as they come, synchronously.
TEST(WindowLifecycleTest, MapsTheApplicationStatesAndTheQuitInOrder) {
    QtAppLifecycleEvents events;
    EXPECT_TRUE(events.tracksApplicationState());
    std::vector<AppLifecycleState> seen;
    const Subscription subscription = events.addListener([&seen](AppLifecycleState state) { seen.push_back(state); });
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);

    Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT app->applicationStateChanged(Qt::ApplicationHidden);
    Q_EMIT app->applicationStateChanged(Qt::ApplicationSuspended);
    Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
    // The quit signal comes only from the end of a running loop.
    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    QCoreApplication::exec();

    EXPECT_EQ(seen, (std::vector<AppLifecycleState>{AppLifecycleState::inactive, AppLifecycleState::hidden,
                                                    AppLifecycleState::paused, AppLifecycleState::resumed,
                                                    AppLifecycleState::detached}));
}

// Minimising the only window is the application going to the background; restoring it brings it back.
TEST(WindowLifecycleTest, MinimisingEveryWindowPausesAndRestoringResumes) {
    QtAppLifecycleEvents events;
    std::vector<AppLifecycleState> seen;
    const Subscription subscription = events.addListener([&seen](AppLifecycleState state) {
        if (state != AppLifecycleState::inactive) {
            seen.push_back(state);
        }
    });
    QWidget window;
    window.resize(200, 100);
    window.show();
    test::drainEventLoop();
    seen.clear();

    window.showMinimized();
    test::drainEventLoop();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], AppLifecycleState::hidden);
    EXPECT_EQ(seen[1], AppLifecycleState::paused);

    seen.clear();
    window.showNormal();
    test::drainEventLoop();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), AppLifecycleState::resumed);
}

} // namespace
} // namespace tovrin
