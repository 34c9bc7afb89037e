/*
 * Drives a QWidget through show, minimise and restore while a listener on QtAppLifecycleEvents
 * records the states, then checks their order.
 */
#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"
#include "support/event_loop_helpers.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Minimising the only window is the application going to the background; restoring it brings it back.
TEST(WindowLifecycleTest, MinimisingEveryWindowPausesAndRestoringResumes) {
    QtAppLifecycleEvents events;
    std::vector<AppLifecycleState> seen;
    const Subscription subscription = events.addListener([&seen](AppLifecycleState state) {
        // Left out so that the index checks below hold whether or not this state is reported in
        // between.
        if (state != AppLifecycleState::inactive) {
            seen.push_back(state);
        }
    });
    QWidget window;
    window.resize(200, 100);
    window.show();
    test::drainEventLoop();
    // Drops what showing the window reported, so seen[0] is the first state after minimising.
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
