// The view wrapper of the discovery start: shows its child as it is and listens only while it lives.

#include "shell/lifecycle/discovery_start_listener.h"
#include "shell/window/discovery_start_listener_view.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Starts in the initial state and emits a loaded user only when load() is called, so the test
// decides when the owner appears.
class OwnerHolder final : public Cubit<UserState> {
public:
    OwnerHolder() : Cubit<UserState>(UserState::initial()) {}
    void load() {
        const DateTime created = DateTime::utc(2026, 3, 1);
        emitState(UserState::loaded(User(QStringLiteral("owner"), QStringLiteral("Owner"), QStringLiteral("default"),
                                         QStringLiteral("owner@device.local"), created, created)));
    }
};

TEST(DiscoveryStartListenerViewTest, ShowsItsChildAndEndsListeningWithTheView) {
    test::LogCapture logs;
    auto users = std::make_shared<OwnerHolder>();
    auto* child = new QLabel(QStringLiteral("Home"));
    child->setAlignment(Qt::AlignCenter);
    DiscoveryStartListener::Services services;
    services.users = users;
    // Created without a parent: the view takes it over, as the parent check below shows, so the
    // test must not delete it.
    auto* listener = new DiscoveryStartListener(services);
    auto view = std::make_unique<DiscoveryStartListenerView>(listener, child);
    view->resize(320, 200);
    view->show();

    EXPECT_EQ(view->objectName(), QStringLiteral("discoveryStartListener"));
    EXPECT_EQ(child->parentWidget(), view.get());
    EXPECT_EQ(child->geometry(), view->rect());
    EXPECT_EQ(listener->parent(), view.get());
    test::saveGrab(view.get(), QStringLiteral("discovery_start_listener_view"));

    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<DiscoveryStartListener> guard(listener);
    users->load(); // arrives on the next turn, after the view is gone
    view.reset();
    EXPECT_TRUE(guard.isNull());
    // Gives the pending user state its turn. Without this the log check would pass merely because
    // nothing had been delivered yet. A listener that still reacted after the view's end would log
    // its start message here.
    test::drainEventLoop();
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Starting LAN discovery")).isEmpty());
}

} // namespace
} // namespace tovrin
