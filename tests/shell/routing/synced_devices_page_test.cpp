/*
 * Opens the paired-devices page once with route data and once by its bare path, and tells the two
 * apart by the title in the app bar. The page is left in two ways, by its close button and by a
 * pop from the router, with the event loop drained after each.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "features/synced_devices/presentation/widgets/synced_devices_manage_screen.h"
#include "shell/routing/app_pages.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The page table opens "/synced-devices" as the paired-devices screen, with the project's name from the
// route data or the screen's own title without it; its close button goes back.
TEST(SyncedDevicesPageTest, TheDevicesRouteShowsTheScreenWithOrWithoutRouteData) {
    AppPageTransitions::setAnimationsEnabled(false);
    // Nothing is registered, so both the page table and this page must be built without finding
    // any service in the locator.
    ServiceLocator locator;
    AppRouter::Dependencies dependencies;
    dependencies.pageBuilders = AppPages::screens(locator);
    AppRouter app(std::move(dependencies));
    app.navigator()->resize(420, 720);
    app.start();

    const SyncedDevicesRouteData route{QStringLiteral("p1"), QStringLiteral("Mill line")};
    app.push(route.path(), std::any(route));
    test::drainEventLoop();
    auto* screen = qobject_cast<SyncedDevicesManageScreen*>(app.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(qobject_cast<RouteFallbackPage*>(app.navigator()->topPage()), nullptr);
    // The title must be the name carried by the route, since no other source in this test supplies
    // "Mill line".
    EXPECT_EQ(screen->appBar()->titleLabel()->text(), QStringLiteral("Mill line"));
    QTest::mouseClick(screen->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_EQ(app.depth(), 1);

    app.push(QLatin1String(RoutePaths::syncedDevices));
    test::drainEventLoop();
    // The pointer is fetched again because the first screen was closed; the old one must not be
    // used after that.
    screen = qobject_cast<SyncedDevicesManageScreen*>(app.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    // This text differs from "Mill line", so a name kept from the first opening would fail here.
    EXPECT_EQ(screen->appBar()->titleLabel()->text(), QStringLiteral("syncedDevicesManageTitle"));
    app.pop();
    test::drainEventLoop();
    // Pending deletions of the closed pages run before animations are switched back on for later
    // tests in the same process.
    test::flushDeletes();
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
