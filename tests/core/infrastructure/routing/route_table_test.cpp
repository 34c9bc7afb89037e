/*
 * Exercises the application's route table from a location string to the resolved screen. match()
 * turns a location into a name, path parameters and query, locationFor() goes the other way, and
 * resolve() first follows redirects and then matches. Redirects come from two places, a top-level
 * one set on the table and the sync routes' own, which asks a flag callback. Row order is part of
 * the behaviour, since the first fitting row wins. Fallback texts go through the process-wide
 * Translations state, so the test that changes it also puts it back.
 */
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

// The flag is fixed for the life of the table; the test that needs to switch it builds its table
// from AppRoutes::syncFlag instead.
RouteTable appTable(bool syncEnabled) {
    return RouteTable(AppRoutes::table([syncEnabled] { return syncEnabled; }));
}

// The names are spelled out as literals, so a changed RouteNames constant shows up as a failure
// here.
TEST(RouteTableTest, MatchesPathsWithParametersAndQueryInTableOrder) {
    const RouteTable table = appTable(true);
    // query holds decoded values, as params does: "from=%2Fscan-qr" is expected as "/scan-qr".
    struct Case {
        QString location;
        QString name;
        QMap<QString, QString> params;
        QMap<QString, QString> query;
    };
    // Some rows carry rules of their own. A segment is split before it is decoded, so
    // "/node/a%2Fb" has one parameter "a/b". In "x=1&y=a+b&x=2" the first x wins and "+" reads as
    // a space. A trailing slash, as in "/settings/storage-folder/", still matches.
    const QList<Case> cases = {
        {QStringLiteral("/"), QStringLiteral("templates"), {}, {}},
        {QStringLiteral("/network-access?from=%2Fscan-qr"),
         QStringLiteral("networkAccess"),
         {},
         {{QStringLiteral("from"), QStringLiteral("/scan-qr")}}},
        {QStringLiteral("/graph/p1"),
         QStringLiteral("graph"),
         {{QStringLiteral("projectId"), QStringLiteral("p1")}},
         {}},
        {QStringLiteral("/node/n1"),
         QStringLiteral("nodeInfo"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}},
         {}},
        {QStringLiteral("/node/n1/media/m9"),
         QStringLiteral("mediaDataDetails"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}, {QStringLiteral("mediaDataId"), QStringLiteral("m9")}},
         {}},
        {QStringLiteral("/node/n1/performance/par/timeline"),
         QStringLiteral("performanceTimeline"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}, {QStringLiteral("parameterId"), QStringLiteral("par")}},
         {}},
        // The fixed segment "new" wins because its row comes first.
        {QStringLiteral("/node/n1/event/new"),
         QStringLiteral("eventCreate"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}},
         {}},
        {QStringLiteral("/node/n1/event/e1"),
         QStringLiteral("eventDetails"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}, {QStringLiteral("eventId"), QStringLiteral("e1")}},
         {}},
        {QStringLiteral("/node/n1/event/e1/edit"),
         QStringLiteral("eventEdit"),
         {{QStringLiteral("nodeId"), QStringLiteral("n1")}, {QStringLiteral("eventId"), QStringLiteral("e1")}},
         {}},
        {QStringLiteral("/node/a%2Fb"),
         QStringLiteral("nodeInfo"),
         {{QStringLiteral("nodeId"), QStringLiteral("a/b")}},
         {}},
        {QStringLiteral("/settings/diagnostic-logs/detail"), QStringLiteral("logDetail"), {}, {}},
        {QStringLiteral("/settings/diagnostic-logs/compare?x=1&y=a+b&x=2"),
         QStringLiteral("sessionComparison"),
         {},
         {{QStringLiteral("x"), QStringLiteral("1")}, {QStringLiteral("y"), QStringLiteral("a b")}}},
        {QStringLiteral("/settings/storage-folder/"), QStringLiteral("storageFolder"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        const std::optional<RouteMatch> match = table.match(c.location);
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->name, c.name);
        // The match keeps the location as it was given, with its query, escapes and trailing
        // slash, and not a normalised form.
        EXPECT_EQ(match->location, c.location);
        EXPECT_EQ(match->pathParams, c.params);
        EXPECT_EQ(match->queryParams, c.query);
    }
    // In turn: no such route, a missing parameter, one segment too many, no leading slash, and a
    // null string. A raw "/node/a/b" fails where "/node/a%2Fb" matches, which is why ids have to
    // be encoded.
    for (const QString& unknown : {QStringLiteral("/nowhere"), QStringLiteral("/node"), QStringLiteral("/node/a/b"),
                                   QStringLiteral("node/n1"), QString()}) {
        EXPECT_FALSE(table.match(unknown).has_value()) << unknown.toStdString();
    }
}

// Compares the order as well as the names. eventCreate has to stay ahead of eventDetails, because
// "/node/n1/event/new" fits both patterns and would otherwise open an event with the id "new".
TEST(RouteTableTest, HoldsTheTwentyTwoRoutesWithTheirNames) {
    const QList<RouteDefinition> routes = AppRoutes::table([] { return true; });
    QStringList names;
    for (const RouteDefinition& route : routes) {
        names.append(route.name);
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("templates"),
                                  QStringLiteral("networkAccess"),
                                  QStringLiteral("graph"),
                                  QStringLiteral("nodeInfo"),
                                  QStringLiteral("mediaDataDetails"),
                                  QStringLiteral("performanceTimeline"),
                                  QStringLiteral("eventCreate"),
                                  QStringLiteral("eventDetails"),
                                  QStringLiteral("eventEdit"),
                                  QStringLiteral("shareProject"),
                                  QStringLiteral("scanQr"),
                                  QStringLiteral("joinProject"),
                                  QStringLiteral("generateInvite"),
                                  QStringLiteral("syncProgress"),
                                  QStringLiteral("syncDetails"),
                                  QStringLiteral("syncedDevices"),
                                  QStringLiteral("storageFolder"),
                                  QStringLiteral("diagnosticLogs"),
                                  QStringLiteral("privacyPolicy"),
                                  QStringLiteral("logDetail"),
                                  QStringLiteral("logAnalytics"),
                                  QStringLiteral("sessionComparison")}));
}

// The text is looked up when fallbackText() is called and not when the table is built: the same
// table answers differently after setEntries below.
TEST(RouteTableTest, FallbackTextsFollowTheRouteKind) {
    // In echo mode a translation answers with its own key, so the expected values below are keys
    // and depend on no language.
    Translations::setEchoMode();
    const RouteTable table = appTable(true);
    const QList<QPair<QString, QString>> cases = {
        {QLatin1String(RouteNames::nodeInfo), QStringLiteral("nodeNotFound")},
        {QLatin1String(RouteNames::mediaDataDetails), QStringLiteral("mediaDataNotFound")},
        {QLatin1String(RouteNames::syncProgress), QStringLiteral("peerNotFound")},
        {QLatin1String(RouteNames::graph), QStringLiteral("error")},
        {QLatin1String(RouteNames::syncDetails), QStringLiteral("error")},
        {QLatin1String(RouteNames::scanQr), QStringLiteral("error")},
        {QLatin1String(RouteNames::shareProject), QStringLiteral("error")},
        {QLatin1String(RouteNames::logDetail), QStringLiteral("Error")},
    };
    for (const auto& [name, text] : cases) {
        const RouteDefinition* route = table.findByName(name);
        // findByName answers null for an unknown name; stopping here keeps the next line from
        // dereferencing it.
        ASSERT_NE(route, nullptr) << name.toStdString();
        EXPECT_EQ(route->fallbackText(), text) << name.toStdString();
    }
    Translations::setEntries({{QStringLiteral("error"), QStringLiteral("Something went wrong")}});
    EXPECT_EQ(table.findByName(QLatin1String(RouteNames::scanQr))->fallbackText(),
              QStringLiteral("Something went wrong"));
    // logDetail keeps "Error" although "error" is now translated, so its text is fixed and
    // bypasses the translations.
    EXPECT_EQ(table.findByName(QLatin1String(RouteNames::logDetail))->fallbackText(), QStringLiteral("Error"));
    // Translations is shared by the whole process, so leaving the entries in place would change
    // what later tests read.
    Translations::setEchoMode();
}

// locationFor answers an optional: a location when the name is known and every placeholder has a
// value, otherwise nullopt.
TEST(RouteTableTest, BuildsLocationsOfNamedRoutesWithEncodedParameters) {
    const RouteTable table = appTable(true);
    EXPECT_EQ(table.locationFor(QLatin1String(RouteNames::storageFolder)), QStringLiteral("/settings/storage-folder"));
    EXPECT_EQ(
        table.locationFor(QLatin1String(RouteNames::eventEdit), {{QStringLiteral("nodeId"), QStringLiteral("n1")},
                                                                 {QStringLiteral("eventId"), QStringLiteral("e/2")}}),
        QStringLiteral("/node/n1/event/e%2F2/edit"));
    // The value's own "?" and "=" are escaped, so the whole "/a?b=c" stays the value of "from"
    // when the location is parsed again.
    EXPECT_EQ(table.locationFor(QLatin1String(RouteNames::networkAccess), {},
                                {{QStringLiteral("from"), QStringLiteral("/a?b=c")}}),
              QStringLiteral("/network-access?from=%2Fa%3Fb%3Dc"));
    // eventId is left out. No half-filled path comes back, unlike RoutePaths::fill, which leaves
    // an unfilled placeholder in its result.
    EXPECT_EQ(
        table.locationFor(QLatin1String(RouteNames::eventEdit), {{QStringLiteral("nodeId"), QStringLiteral("n1")}}),
        std::nullopt);
    EXPECT_EQ(table.locationFor(QStringLiteral("noSuchRoute")), std::nullopt);
    // What is built matches back to the same values.
    const std::optional<RouteMatch> match = table.match(*table.locationFor(
        QLatin1String(RouteNames::eventEdit),
        {{QStringLiteral("nodeId"), QStringLiteral("n 1")}, {QStringLiteral("eventId"), QStringLiteral("e/2?x")}}));
    // The path in between is encoded, so these checks need the space, the slash and the question
    // mark all restored.
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->pathParams.value(QStringLiteral("nodeId")), QStringLiteral("n 1"));
    EXPECT_EQ(match->pathParams.value(QStringLiteral("eventId")), QStringLiteral("e/2?x"));
}

// One table serves both halves of the test, which shows that the flag is consulted on resolving
// and not frozen at construction.
TEST(RouteTableTest, SyncRoutesLandOnTheHomeWhileTheFlagIsOff) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    auto flags = std::make_shared<FeatureFlagServiceImpl>(preferences);
    const RouteTable table(AppRoutes::table(AppRoutes::syncFlag(flags)));
    // The write is asynchronous and has to finish before resolve() reads the flag.
    test::await(flags->setEnabled(Feature::sync, false));
    for (const QString& location :
         {QStringLiteral("/sync-details"), QStringLiteral("/sync-progress"), QStringLiteral("/synced-devices")}) {
        const RouteResolution off = table.resolve(location);
        // A redirected location still counts as a success: the match is the home route and the
        // redirects tell how it was reached.
        ASSERT_TRUE(off.match.has_value()) << location.toStdString();
        EXPECT_EQ(off.match->name, QStringLiteral("templates"));
        // Lists the targets that were followed, not the location asked for; a single entry means
        // "/" was reached in one hop.
        EXPECT_EQ(off.redirects, QStringList{QStringLiteral("/")});
    }
    test::await(flags->setEnabled(Feature::sync, true));
    const RouteResolution on = table.resolve(QStringLiteral("/sync-details"));
    ASSERT_TRUE(on.match.has_value());
    EXPECT_EQ(on.match->name, QStringLiteral("syncDetails"));
    // With the flag on, the same location matches directly, without any hop.
    EXPECT_TRUE(on.redirects.isEmpty());
}

// Sync is off here, so both redirects would apply to "/sync-details" and the result shows which
// one is asked first.
TEST(RouteTableTest, TopLevelRedirectRunsFirstAndKeepsTheExtra) {
    RouteTable table = appTable(false);
    table.setTopLevelRedirect([](const QString& location) -> std::optional<QString> {
        // The gate has to let its own target through. Without this exception it would redirect
        // "/network-access" to itself until the hop limit ends the resolution in an error.
        if (location.startsWith(QStringLiteral("/network-access"))) {
            return std::nullopt;
        }
        return QStringLiteral("/network-access?from=") + location;
    });
    // The gate wins over the sync redirect, and the extra travels along.
    const RouteResolution resolution = table.resolve(QStringLiteral("/sync-details"), std::any(42));
    ASSERT_TRUE(resolution.match.has_value());
    EXPECT_EQ(resolution.match->name, QStringLiteral("networkAccess"));
    // The cast throws if the extra was lost or changed its type on the way, so this checks more
    // than the number.
    EXPECT_EQ(std::any_cast<int>(resolution.match->extra), 42);
}

// The limit counts followed hops: five are allowed and the sixth ends in an error with no match.
TEST(RouteTableTest, StopsARedirectLoopAfterFiveHops) {
    RouteTable table = appTable(true);
    int calls = 0;
    table.setTopLevelRedirect([&calls](const QString& location) -> std::optional<QString> {
        ++calls;
        // Each location points to the other, so no call ever returns nullopt and only the limit
        // can end the chain.
        return location == QLatin1String("/graph/a") ? QStringLiteral("/graph/b") : QStringLiteral("/graph/a");
    });
    const RouteResolution resolution = table.resolve(QStringLiteral("/graph/a"));
    EXPECT_FALSE(resolution.match.has_value());
    // The sixth target, the one that breaks the limit, is recorded as well: b, a, b, a, b, a.
    EXPECT_EQ(resolution.redirects.size(), RouteTable::kRedirectLimit + 1);
    EXPECT_EQ(calls, RouteTable::kRedirectLimit + 1);
    EXPECT_TRUE(resolution.error.startsWith(QStringLiteral("Too many redirects"))) << resolution.error.toStdString();

    // Five hops are still allowed.
    int hops = 0;
    table.setTopLevelRedirect([&hops](const QString&) -> std::optional<QString> {
        // Hops 1 to 5 lead from "/graph/0" to "/graph/5". The sixth call returns nullopt and so
        // accepts that location, one step short of the error above.
        if (hops == RouteTable::kRedirectLimit) {
            return std::nullopt;
        }
        return QStringLiteral("/graph/%1").arg(++hops);
    });
    const RouteResolution chain = table.resolve(QStringLiteral("/graph/0"));
    ASSERT_TRUE(chain.match.has_value());
    EXPECT_EQ(chain.match->location, QStringLiteral("/graph/5"));
}

// resolve() catches what a redirect throws and passes its message on in error, so callers have to
// look at the result rather than wait for an exception.
TEST(RouteTableTest, AFailingRedirectEndsInAnErrorNotAnException) {
    RouteTable table = appTable(true);
    table.setTopLevelRedirect([](const QString&) -> std::optional<QString> { throw std::runtime_error("boom"); });
    const RouteResolution resolution = table.resolve(QStringLiteral("/"));
    EXPECT_FALSE(resolution.match.has_value());
    EXPECT_TRUE(resolution.error.contains(QStringLiteral("boom")));
}

} // namespace
} // namespace tovrin
