/*
 * Feeds route changes to LoggingNavigatorObserver and checks the two records a change leaves: an
 * entry in the log and a breadcrumb in the trail. The capture object supplies the clock and the
 * trail that the observer uses and collects the entries, so a test calls the observer first and
 * then reads the capture.
 */
#include "core/shared/logger/logging_navigator_observer.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

RouteInfo named(const QString& name) {
    return RouteInfo{name, QStringLiteral("AppPageRoute")};
}

class LoggingNavigatorObserverTest : public ::testing::Test {
protected:
    QStringList loggedMessages() const { return capture.messages(); }

    // Has to stay above observer, whose initializer takes the breadcrumbs and the clock from it.
    test::LogCapture capture;
    LoggingNavigatorObserver observer{capture.breadcrumbs(), capture.clock()};
};

TEST_F(LoggingNavigatorObserverTest, FromIsAlwaysTheRouteBeforeAndToTheRouteActedOn) {
    const RouteInfo home = named(QStringLiteral("/"));
    const RouteInfo settings = named(QStringLiteral("/settings"));
    const RouteInfo dialog{std::nullopt, QStringLiteral("DialogRoute")};

    observer.didPush(home, std::nullopt);
    observer.didPush(settings, home);
    // A pop names the uncovered route first, so popping /settings reads / -> /settings, the same
    // as its push; the action word alone tells the two apart.
    observer.didPop(settings, home);
    observer.didPush(dialog, home);
    observer.didRemove(dialog, home);
    observer.didReplace(settings, home);

    EXPECT_EQ(loggedMessages(), QStringList({
                                    QStringLiteral("push: - -> /"),
                                    QStringLiteral("push: / -> /settings"),
                                    QStringLiteral("pop: / -> /settings"),
                                    QStringLiteral("push: / -> DialogRoute"),
                                    QStringLiteral("remove: / -> DialogRoute"),
                                    QStringLiteral("replace: / -> /settings"),
                                }));
}

TEST_F(LoggingNavigatorObserverTest, EachChangeIsAnInfoEntryAndANavigationBreadcrumb) {
    capture.clock()->set(DateTime::utc(2026, 3, 5, 10, 0, 0, 250));
    observer.didPush(named(QStringLiteral("/settings")), named(QStringLiteral("/")));

    // Stops the test when nothing was logged, since first() needs a non-empty list.
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::info);
    EXPECT_EQ(entry.category, LogCategory::navigation);
    // The entry has no tag, while the breadcrumb below is tagged Router.
    EXPECT_EQ(entry.tag, std::nullopt);
    EXPECT_EQ(entry.message, QStringLiteral("push: / -> /settings"));
    // Both records have to carry this same data, with action, from and to in that order.
    const QString data = QStringLiteral(R"({"action":"push","from":"/","to":"/settings"})");
    EXPECT_EQ(toJsonText(entry.data.value()), data);

    const QList<Breadcrumb> crumbs = capture.breadcrumbs()->snapshot();
    ASSERT_EQ(crumbs.size(), 1);
    // The breadcrumb keeps the instant in local time although the clock was set in UTC.
    EXPECT_EQ(crumbs.first().timestamp, DateTime::utc(2026, 3, 5, 10, 0, 0, 250).toLocal());
    EXPECT_EQ(crumbs.first().type, QStringLiteral("navigation"));
    EXPECT_EQ(crumbs.first().message, QStringLiteral("push: / -> /settings"));
    EXPECT_EQ(crumbs.first().tag, QStringLiteral("Router"));
    EXPECT_EQ(toJsonText(crumbs.first().data.value()), data);
}

TEST(LoggingNavigatorObserverRouteNameTest, ANameWinsOverTheTypeNameAndNoRouteIsADash) {
    EXPECT_EQ(LoggingNavigatorObserver::routeName(named(QStringLiteral("/graph"))), QStringLiteral("/graph"));
    EXPECT_EQ(LoggingNavigatorObserver::routeName(RouteInfo{std::nullopt, QStringLiteral("PopupRoute")}),
              QStringLiteral("PopupRoute"));
    EXPECT_EQ(LoggingNavigatorObserver::routeName(std::nullopt), QStringLiteral("-"));
}

} // namespace
} // namespace tovrin
