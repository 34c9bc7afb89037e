/*
 * Opens the timeline page through the page table twice, closing it with a real mouse click each
 * time, and then once more without route data. The repository and the scheduler are shared by both
 * openings, while the state holder comes from a counting factory. The push hands back a pending
 * result that is settled when the page closes, so the test clicks and drains the event loop before
 * it awaits that result.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/wall_clock.h"
#include "features/node_info/performance_timeline_test_support.h"
#include "features/node_info/presentation/widgets/performance_timeline_app_bar_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_screen.h"
#include "shell/routing/app_pages.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The page table opens a parameter's timeline with a new state holder from the registry at each
// opening; the page closes with its result, false when nothing was deleted.
TEST(PerformanceTimelinePageTest, TheTimelineRouteShowsTheTimelineBuiltFromTheRegistry) {
    AppPageTransitions::setAnimationsEnabled(false);
    auto repository = std::make_shared<test::TimelineValuesRepository>();
    repository->values = test::dailyTimelineValues(2, DateTime::utc(2026, 3, 4, 12, 0, 0));
    auto scheduler = std::make_shared<test::FakeScheduler>();
    int holders = 0;
    ServiceLocator locator;
    // The repository is captured by value, so each new holder reads the same two daily values and
    // adds to the same load count.
    locator.registerFactory<PerformanceTimelineCubit>([repository, &holders] {
        ++holders;
        return test::timelineCubit(repository);
    });
    locator.registerSingleton<Scheduler>(scheduler);
    // The clock comes from the registered scheduler, so code that reads the time and code that
    // waits on timers share one source.
    locator.registerSingleton<WallClock>(scheduler->wallClock());

    AppRouter::Dependencies dependencies;
    dependencies.pageBuilders = AppPages::screens(locator);
    AppRouter app(std::move(dependencies));
    app.navigator()->resize(420, 720);
    app.start();
    const PerformanceTimelineRouteData route{QStringLiteral("n1"), test::timelineParameterId(), QStringLiteral("Flow"),
                                             true};
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        auto result = app.pushForResult(route.path(), std::any(route));
        test::drainEventLoop();
        auto* screen = qobject_cast<PerformanceTimelineScreen*>(app.navigator()->topPage());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(holders, opening);
        // The load count is cumulative: 1 after the first opening and 2 after the second, so a
        // page that loaded twice or reused earlier data would fail.
        EXPECT_EQ(repository->loads, opening);
        EXPECT_EQ(screen->accessibleName(), QStringLiteral("Flow"));
        QTest::mouseClick(screen->body()->appBar()->closeButton(), Qt::LeftButton);
        test::drainEventLoop();
        // Two layers are checked: the optional must hold a value, meaning the page closed with a
        // result, and that value must then read as false. An empty optional would otherwise be
        // mistaken for "nothing deleted".
        const std::optional<QVariant> closedWith = test::await(std::move(result));
        ASSERT_TRUE(closedWith.has_value());
        EXPECT_FALSE(closedWith->toBool());
        EXPECT_EQ(app.depth(), 1);
        test::flushDeletes();
    }

    // Without its route data the route shows its error page rather than an empty timeline.
    app.push(route.path());
    // The path is the one that worked above; only the attached data is missing, so the page type
    // depends on that data alone.
    EXPECT_NE(qobject_cast<RouteFallbackPage*>(app.navigator()->topPage()), nullptr);
}

} // namespace
} // namespace tovrin
