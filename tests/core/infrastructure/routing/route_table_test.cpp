#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/infrastructure/routing/app_routes.h"
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/route_table.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/translations.h"
#include "support/event_loop_helpers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

RouteTable appTable(bool syncEnabled) {
    return RouteTable(AppRoutes::table([syncEnabled] { return syncEnabled; }));
}

TEST(RouteTableTest, MatchesPathsWithParametersAndQueryInTableOrder) {
    const RouteTable table = appTable(true);
    struct Case {
        QString location;
        QString name;
        QMap<QString, QString> params;
        QMap<QString, QString> query;
    };
    const QList<Case> cases = {
        {"/", "templates", {}, {}},
        {"/network-access?from=%2Fscan-qr", "networkAccess", {}, {{"from", "/scan-qr"}}},
        {"/graph/p1", "graph", {{"projectId", "p1"}}, {}},
        {"/node/n1", "nodeInfo", {{"nodeId", "n1"}}, {}},
        {"/node/n1/media/m9", "mediaDataDetails", {{"nodeId", "n1"}, {"mediaDataId", "m9"}}, {}},
        {"/node/n1/performance/par/timeline", "performanceTimeline", {{"nodeId", "n1"}, {"parameterId", "par"}}, {}},
        // The fixed segment "new" wins because its row comes first.
        {"/node/n1/event/new", "eventCreate", {{"nodeId", "n1"}}, {}},
        {"/node/n1/event/e1", "eventDetails", {{"nodeId", "n1"}, {"eventId", "e1"}}, {}},
        {"/node/n1/event/e1/edit", "eventEdit", {{"nodeId", "n1"}, {"eventId", "e1"}}, {}},
        {"/node/a%2Fb", "nodeInfo", {{"nodeId", "a/b"}}, {}},
        {"/settings/diagnostic-logs/detail", "logDetail", {}, {}},
        {"/settings/diagnostic-logs/compare?x=1&y=a+b&x=2", "sessionComparison", {}, {{"x", "1"}, {"y", "a b"}}},
        {"/settings/storage-folder/", "storageFolder", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        const std::optional<RouteMatch> match = table.match(c.location);
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->name, c.name);
        EXPECT_EQ(match->location, c.location);
        EXPECT_EQ(match->pathParams, c.params);
        EXPECT_EQ(match->queryParams, c.query);
    }
    for (const QString& unknown : {QStringLiteral("/nowhere"), QStringLiteral("/node"), QStringLiteral("/node/a/b"),
                                   QStringLiteral("node/n1"), QString()}) {
        EXPECT_FALSE(table.match(unknown).has_value()) << unknown.toStdString();
    }
}

TEST(RouteTableTest, HoldsTheTwentyTwoRoutesWithTheirNames) {
    const QList<RouteDefinition> routes = AppRoutes::table([] { return true; });
    QStringList names;
    for (const RouteDefinition& route : routes) {
        names.append(route.name);
    }
    EXPECT_EQ(names, QStringList({"templates",        "networkAccess",       "graph",         "nodeInfo",
                                  "mediaDataDetails", "performanceTimeline", "eventCreate",   "eventDetails",
                                  "eventEdit",        "shareProject",        "scanQr",        "joinProject",
                                  "generateInvite",   "syncProgress",        "syncDetails",   "syncedDevices",
                                  "storageFolder",    "diagnosticLogs",      "privacyPolicy", "logDetail",
                                  "logAnalytics",     "sessionComparison"}));
}

TEST(RouteTableTest, FallbackTextsFollowTheRouteKind) {
    Translations::setEchoMode();
    const RouteTable table = appTable(true);
    const QList<QPair<QString, QString>> cases = {
        {RouteNames::nodeInfo, "nodeNotFound"},     {RouteNames::mediaDataDetails, "mediaDataNotFound"},
        {RouteNames::syncProgress, "peerNotFound"}, {RouteNames::graph, "error"},
        {RouteNames::syncDetails, "error"},         {RouteNames::scanQr, "error"},
        {RouteNames::shareProject, "error"},        {RouteNames::logDetail, "Error"},
    };
    for (const auto& [name, text] : cases) {
        const RouteDefinition* route = table.findByName(name);
        ASSERT_NE(route, nullptr) << name.toStdString();
        EXPECT_EQ(route->fallbackText(), text) << name.toStdString();
    }
    Translations::setEntries({{"error", "Something went wrong"}});
    EXPECT_EQ(table.findByName(RouteNames::scanQr)->fallbackText(), "Something went wrong");
    EXPECT_EQ(table.findByName(RouteNames::logDetail)->fallbackText(), "Error");
    Translations::setEchoMode();
}

TEST(RouteTableTest, BuildsLocationsOfNamedRoutesWithEncodedParameters) {
    const RouteTable table = appTable(true);
    EXPECT_EQ(table.locationFor(RouteNames::storageFolder), "/settings/storage-folder");
    EXPECT_EQ(table.locationFor(RouteNames::eventEdit, {{"nodeId", "n1"}, {"eventId", "e/2"}}),
              "/node/n1/event/e%2F2/edit");
    EXPECT_EQ(table.locationFor(RouteNames::networkAccess, {}, {{"from", "/a?b=c"}}),
              "/network-access?from=%2Fa%3Fb%3Dc");
    EXPECT_EQ(table.locationFor(RouteNames::eventEdit, {{"nodeId", "n1"}}), std::nullopt);
    EXPECT_EQ(table.locationFor(QStringLiteral("noSuchRoute")), std::nullopt);
    // What is built matches back to the same values.
    const std::optional<RouteMatch> match =
        table.match(*table.locationFor(RouteNames::eventEdit, {{"nodeId", "n 1"}, {"eventId", "e/2?x"}}));
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->pathParams.value("nodeId"), "n 1");
    EXPECT_EQ(match->pathParams.value("eventId"), "e/2?x");
}

TEST(RouteTableTest, SyncRoutesLandOnTheHomeWhileTheFlagIsOff) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    auto flags = std::make_shared<FeatureFlagServiceImpl>(preferences);
    const RouteTable table(AppRoutes::table(AppRoutes::syncFlag(flags)));
    test::await(flags->setEnabled(Feature::sync, false));
    for (const QString& location :
         {QStringLiteral("/sync-details"), QStringLiteral("/sync-progress"), QStringLiteral("/synced-devices")}) {
        const RouteResolution off = table.resolve(location);
        ASSERT_TRUE(off.match.has_value()) << location.toStdString();
        EXPECT_EQ(off.match->name, "templates");
        EXPECT_EQ(off.redirects, QStringList{"/"});
    }
    test::await(flags->setEnabled(Feature::sync, true));
    const RouteResolution on = table.resolve("/sync-details");
    ASSERT_TRUE(on.match.has_value());
    EXPECT_EQ(on.match->name, "syncDetails");
    EXPECT_TRUE(on.redirects.isEmpty());
}

TEST(RouteTableTest, TopLevelRedirectRunsFirstAndKeepsTheExtra) {
    RouteTable table = appTable(false);
    table.setTopLevelRedirect([](const QString& location) -> std::optional<QString> {
        if (location.startsWith("/network-access")) {
            return std::nullopt;
        }
        return "/network-access?from=" + location;
    });
    // The gate wins over the sync redirect, and the extra travels along.
    const RouteResolution resolution = table.resolve("/sync-details", std::any(42));
    ASSERT_TRUE(resolution.match.has_value());
    EXPECT_EQ(resolution.match->name, "networkAccess");
    EXPECT_EQ(std::any_cast<int>(resolution.match->extra), 42);
}

TEST(RouteTableTest, StopsARedirectLoopAfterFiveHops) {
    RouteTable table = appTable(true);
    int calls = 0;
    table.setTopLevelRedirect([&calls](const QString& location) -> std::optional<QString> {
        ++calls;
        return location == "/graph/a" ? "/graph/b" : "/graph/a";
    });
    const RouteResolution resolution = table.resolve("/graph/a");
    EXPECT_FALSE(resolution.match.has_value());
    EXPECT_EQ(resolution.redirects.size(), RouteTable::kRedirectLimit + 1);
    EXPECT_EQ(calls, RouteTable::kRedirectLimit + 1);
    EXPECT_TRUE(resolution.error.startsWith("Too many redirects")) << resolution.error.toStdString();

    // Five hops are still allowed.
    int hops = 0;
    table.setTopLevelRedirect([&hops](const QString&) -> std::optional<QString> {
        if (hops == RouteTable::kRedirectLimit) {
            return std::nullopt;
        }
        return QStringLiteral("/graph/%1").arg(++hops);
    });
    const RouteResolution chain = table.resolve("/graph/0");
    ASSERT_TRUE(chain.match.has_value());
    EXPECT_EQ(chain.match->location, "/graph/5");
}

TEST(RouteTableTest, AFailingRedirectEndsInAnErrorNotAnException) {
    RouteTable table = appTable(true);
    table.setTopLevelRedirect([](const QString&) -> std::optional<QString> { throw std::runtime_error("boom"); });
    const RouteResolution resolution = table.resolve("/");
    EXPECT_FALSE(resolution.match.has_value());
    EXPECT_TRUE(resolution.error.contains("boom"));
}

} // namespace
} // namespace tovrin
