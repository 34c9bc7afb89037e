/*
 * Pushes the details page three times on one router: with a live holder, with route data whose
 * holder is null, and with the bare path. Unlike pages that build their state from the registry,
 * this one receives its holder inside the route data, so ownership stays shared with whoever
 * pushed it. Each push is followed by draining the event loop before the top page is inspected,
 * and the first two pages are removed before the next push.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_details_app_bar_widget.h"
#include "features/changelog_sync/presentation/widgets/sync_details_screen.h"
#include "shell/routing/app_pages.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The page table opens "/sync-details" over the holder the project screen hands it, stamped with the
// registered clock; the page goes back with its close button and leaves the holder open. Without a
// holder, or without route data, the route shows its fallback.
TEST(SyncDetailsPageTest, TheDetailsRouteShowsTheScreenOverTheGivenHolder) {
    AppPageTransitions::setAnimationsEnabled(false);
    auto clock = std::make_shared<test::FakeWallClock>();
    ServiceLocator locator;
    locator.registerSingleton<WallClock>(clock);
    AppRouter::Dependencies dependencies;
    dependencies.pageBuilders = AppPages::screens(locator);
    AppRouter app(std::move(dependencies));
    app.navigator()->resize(420, 720);
    app.start();

    // The test keeps its own reference, so the holder is still there to be inspected once the page
    // has gone.
    auto holder = std::make_shared<NoOpSyncCubit>();
    const SyncDetailsRouteData route{QStringLiteral("Mill line"), holder, QStringLiteral("p1")};
    app.push(route.path(), std::any(route));
    test::drainEventLoop();
    auto* screen = qobject_cast<SyncDetailsScreen*>(app.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    // This compares pointers, so a page that made its own holder of the same type would fail.
    EXPECT_EQ(screen->syncCubit(), holder);
    QTest::mouseClick(screen->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_EQ(app.depth(), 1);
    EXPECT_FALSE(holder->isClosed());

    // Route data is present here and only the holder is null, which separates this case from the
    // last push, where no data is attached at all.
    const SyncDetailsRouteData withoutHolder{QStringLiteral("Mill line"), nullptr, QStringLiteral("p1")};
    app.push(withoutHolder.path(), std::any(withoutHolder));
    test::drainEventLoop();
    EXPECT_NE(qobject_cast<RouteFallbackPage*>(app.navigator()->topPage()), nullptr);
    // The first fallback page has to go before the next push; left on the stack, it could satisfy
    // the final check by itself.
    app.pop();
    test::drainEventLoop();

    app.push(route.path());
    test::drainEventLoop();
    EXPECT_NE(qobject_cast<RouteFallbackPage*>(app.navigator()->topPage()), nullptr);
}

} // namespace
} // namespace tovrin
