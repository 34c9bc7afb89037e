// Application-lifecycle events from Qt's application signals.

#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"
#include "core/util/uncaught_error.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

TEST(QtAppLifecycleEventsTest, PlainCoreApplicationHasNoStateSignal) {
    // A QCoreApplication without a GUI has no application state signal, so the source can be built
    // but reports that it tracks nothing.
    QtAppLifecycleEvents events; // the test's QCoreApplication
    EXPECT_FALSE(events.tracksApplicationState());
}

// Delivery follows the order of registration. An exception from one listener is caught, handed to
// the uncaught error handler, and the next listener is still called.
TEST(QtAppLifecycleEventsTest, ThrowingListenerDoesNotStopTheOthers) {
    // Has to exist before notify runs, so that the listener's exception is collected here.
    test::UncaughtErrors uncaught;
    QtAppLifecycleEvents events(nullptr);
    std::vector<QString> calls;
    Subscription first = events.addListener([&](AppLifecycleState) { calls.push_back(QStringLiteral("first")); });
    Subscription broken = events.addListener([&](AppLifecycleState) {
        calls.push_back(QStringLiteral("broken"));
        throw std::runtime_error("listener bug");
    });
    Subscription last = events.addListener([&](AppLifecycleState) { calls.push_back(QStringLiteral("last")); });

    events.notify(AppLifecycleState::detached);

    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("broken"), QStringLiteral("last")}));
    EXPECT_EQ(uncaught.errors, std::vector<QString>{QStringLiteral("listener bug")});
}

TEST(QtAppLifecycleEventsTest, CancelledListenersAreSkippedEvenMidDelivery) {
    QtAppLifecycleEvents events(nullptr);
    std::vector<QString> calls;
    // Declared before the first listener so that its callback can capture it; the real
    // subscription is assigned afterwards.
    Subscription second;
    Subscription first = events.addListener([&](AppLifecycleState) {
        calls.push_back(QStringLiteral("first"));
        // Cancels a listener whose turn in this same delivery is still to come, so notify has to
        // check each one just before calling it.
        second.cancel();
    });
    second = events.addListener([&](AppLifecycleState) { calls.push_back(QStringLiteral("second")); });
    {
        // Leaving the scope destroys the subscription, which cancels it without a call to cancel.
        Subscription dropped = events.addListener([&](AppLifecycleState) { calls.push_back(QStringLiteral("gone")); });
    }

    events.notify(AppLifecycleState::paused);
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("first")});
}

// The source is destroyed first, so cancel must not reach into it, and the subscription still ends
// up inactive.
TEST(QtAppLifecycleEventsTest, SubscriptionMayOutliveTheSource) {
    Subscription subscription;
    {
        QtAppLifecycleEvents events(nullptr);
        subscription = events.addListener([](AppLifecycleState) {});
    }
    subscription.cancel();
    EXPECT_FALSE(subscription.isActive());
}

} // namespace
} // namespace tovrin
