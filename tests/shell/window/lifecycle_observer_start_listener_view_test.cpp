// The view wrapper: shows its child as it is and keeps the start listener only while it lives.

#include "shell/lifecycle/app_lifecycle_manager_impl.h"
#include "shell/lifecycle/lifecycle_observer_start_listener.h"
#include "shell/lifecycle/lifecycle_test_fakes.h"
#include "shell/window/lifecycle_observer_start_listener_view.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Builds a listener over fakes, hands it and a label to a view, and checks that the view becomes
// the parent of both. The search signal is queued while the view lives and delivered after the
// view is destroyed, so the order emit, destroy, drain must stay as it is: neither the manager nor
// the probe may start.
TEST(LifecycleObserverStartListenerViewTest, ShowsItsChildAndEndsListeningWithTheView) {
    test::LogCapture logs;
    auto journal = std::make_shared<QStringList>();
    auto events = std::make_shared<test::FakeAppLifecycleEvents>();
    auto activity = std::make_shared<test::FakeDiscoveryActivity>();
    auto repository = std::make_shared<test::RecordingDiscoveryRepository>(journal);
    auto manager = std::make_shared<AppLifecycleManagerImpl>(
        events, activity, repository, std::make_shared<test::RecordingSyncRequestHandler>(journal),
        std::make_shared<test::RecordingForegroundTaskManager>(journal),
        std::make_shared<test::FakeInitialSyncRepository>());
    auto probe = std::make_shared<test::RecordingPinStateProbeService>();

    auto* child = new QLabel(QStringLiteral("Home"));
    child->setAlignment(Qt::AlignCenter);
    auto* listener = new LifecycleObserverStartListener(
        activity, [manager] { return manager; }, repository, probe);
    auto view = std::make_unique<LifecycleObserverStartListenerView>(listener, child);
    view->resize(320, 200);
    view->show();

    EXPECT_EQ(view->objectName(), QStringLiteral("lifecycleObserverStartListener"));
    EXPECT_EQ(child->parentWidget(), view.get());
    EXPECT_EQ(child->geometry(), view->rect());
    EXPECT_EQ(listener->parent(), view.get());
    test::saveGrab(view.get(), QStringLiteral("lifecycle_observer_start_listener_view"));

    // A QPointer turns null when its QObject is destroyed, so it can still be asked after the view
    // has deleted the listener, when the raw pointer dangles.
    QPointer<LifecycleObserverStartListener> guard(listener);
    activity->emitSearching(true); // arrives on the next turn, after the view is gone
    view.reset();
    EXPECT_TRUE(guard.isNull());
    // Without this turn of the loop the queued signal would not arrive, and the two checks below
    // would pass even with a listener that still reacted.
    test::drainEventLoop();
    EXPECT_FALSE(manager->isStarted());
    EXPECT_EQ(probe->starts, 0);
}

} // namespace
} // namespace tovrin
