/*
 * Checks that screen arguments survive the trip into a URL path and back. Paths are built in three
 * ways, by the route data types' path(), by RoutePaths::fill and by RouteTable::locationFor, and
 * the round-trip test feeds results of all three to RouteTable::match to compare the route name
 * and decoded parameters. Encoding and decoding have to mirror each other exactly: a character
 * escaped on one side and not restored on the other changes an id. The remaining tests pin down
 * how fill treats placeholders and how route data objects compare.
 */
#include "core/domain/entities/node.h"
#include "core/infrastructure/routing/app_routes.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/log_detail_route_data.h"
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/infrastructure/routing/route_table.h"
#include "core/infrastructure/routing/scan_qr_route_data.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Only ids belong in the path. Display fields such as "Plant" or "Pressure" travel in the object
// and must not show up in the URL.
TEST(RouteDataTest, BuildsPathsWithIdsPercentEncoded) {
    test::FakeWallClock clock;
    const Node node = Node::empty(clock).copyWith(NodeId(QStringLiteral("n/1?x")));
    // Traced by character: "/" becomes %2F, "?" becomes %3F and "=" becomes %3D, so "p/1?q=2"
    // stays one segment and starts no query.
    EXPECT_EQ(GraphRouteData({QStringLiteral("p/1?q=2"), QStringLiteral("Plant")}).path(),
              QStringLiteral("/graph/p%2F1%3Fq%3D2"));
    EXPECT_EQ((NodeInfoRouteData{node, false, std::nullopt, std::nullopt, std::nullopt}.path()),
              QStringLiteral("/node/n%2F1%3Fx"));
    // A space turns into %20 and not "+", which stands for a space only in query strings.
    EXPECT_EQ(
        (PerformanceTimelineRouteData{QStringLiteral("n1"), QStringLiteral("par 1"), QStringLiteral("Pressure"), false}
             .path()),
        QStringLiteral("/node/n1/performance/par%201/timeline"));
    // This path and the three below have no placeholder, so they are the same whatever the fields
    // hold, ids included.
    EXPECT_EQ((ScanQrRouteData{QStringLiteral("d1"), QStringLiteral("Laptop"), QStringLiteral("u1")}.path()),
              QStringLiteral("/scan-qr"));
    EXPECT_EQ((SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p1")}.path()),
              QStringLiteral("/sync-details"));
    EXPECT_EQ((SyncedDevicesRouteData{QStringLiteral("p1"), QStringLiteral("Plant")}.path()),
              QStringLiteral("/synced-devices"));
    EXPECT_EQ((LogDetailRouteData{HistoryLogRecord{}, LogHistoryViewTheme{}}.path()),
              QStringLiteral("/settings/diagnostic-logs/detail"));
}

TEST(RouteDataTest, IdsRoundTripThroughTheirPaths) {
    const RouteTable table(AppRoutes::table([] { return true; }));
    test::FakeWallClock clock;
    // Each id could break a naive encoder or matcher. "%2F" already looks encoded, so its percent
    // sign needs escaping (%252F) or decoding would yield "/". "." and ".." need to stay ordinary
    // segments, so no step may collapse dot segments, and "//" must not be split into empty ones.
    // The list has no empty id.
    const QStringList ids = {QStringLiteral("01HZX3"),
                             QStringLiteral("a/b"),
                             QStringLiteral("a?b=c"),
                             QStringLiteral("a#frag"),
                             QStringLiteral("100%"),
                             QStringLiteral("%2F"),
                             QStringLiteral("%"),
                             QStringLiteral("with space"),
                             QStringLiteral(" lead and trail "),
                             QStringLiteral("a+b"),
                             QStringLiteral("a&b;c"),
                             QStringLiteral(".."),
                             QStringLiteral("."),
                             QStringLiteral("x/../y"),
                             QStringLiteral("ünïcødé 設備"),
                             QStringLiteral("tab\tnew\nline"),
                             QStringLiteral("'quoted' (x) [y] {z}"),
                             QStringLiteral("//"),
                             QStringLiteral("?#%/ ")};
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        // One path under test together with the route and decoded parameters it has to lead back
        // to; label only serves the failure trace.
        struct Built {
            QString label;
            QString path;
            QString routeName;
            QMap<QString, QString> params;
        };
        const Node node = Node::empty(clock).copyWith(NodeId(id));
        // RoutePaths::fill takes its keys with the leading colon (":nodeId"), while locationFor
        // and the matched parameters use the bare name ("nodeId").
        const QList<Built> built = {
            {QStringLiteral("graph"),
             GraphRouteData({id, QStringLiteral("Plant")}).path(),
             QLatin1String(RouteNames::graph),
             {{QStringLiteral("projectId"), id}}},
            {QStringLiteral("node"),
             NodeInfoRouteData{node, false, std::nullopt, std::nullopt, std::nullopt}.path(),
             QLatin1String(RouteNames::nodeInfo),
             {{QStringLiteral("nodeId"), id}}},
            {QStringLiteral("event form"),
             RoutePaths::fill(QLatin1String(RoutePaths::eventEdit),
                              {{QStringLiteral(":nodeId"), id}, {QStringLiteral(":eventId"), id}}),
             QLatin1String(RouteNames::eventEdit),
             {{QStringLiteral("nodeId"), id}, {QStringLiteral("eventId"), id}}},
            {QStringLiteral("event create"),
             RoutePaths::fill(QLatin1String(RoutePaths::eventCreate), {{QStringLiteral(":nodeId"), id}}),
             QLatin1String(RouteNames::eventCreate),
             {{QStringLiteral("nodeId"), id}}},
            {QStringLiteral("event details"),
             RoutePaths::fill(QLatin1String(RoutePaths::eventDetails),
                              {{QStringLiteral(":nodeId"), QStringLiteral("n1")}, {QStringLiteral(":eventId"), id}}),
             QLatin1String(RouteNames::eventDetails),
             {{QStringLiteral("nodeId"), QStringLiteral("n1")}, {QStringLiteral("eventId"), id}}},
            {QStringLiteral("timeline"),
             PerformanceTimelineRouteData{id, id, QStringLiteral("Pressure"), false}.path(),
             QLatin1String(RouteNames::performanceTimeline),
             {{QStringLiteral("nodeId"), id}, {QStringLiteral("parameterId"), id}}},
            {QStringLiteral("named"),
             table
                 .locationFor(QLatin1String(RouteNames::mediaDataDetails),
                              {{QStringLiteral("nodeId"), id}, {QStringLiteral("mediaDataId"), id}})
                 .value_or(QStringLiteral("")),
             QLatin1String(RouteNames::mediaDataDetails),
             {{QStringLiteral("nodeId"), id}, {QStringLiteral("mediaDataId"), id}}},
        };
        for (const Built& b : built) {
            // Together with the outer trace this names both the id and the builder when a check in
            // the loop fails.
            SCOPED_TRACE(b.label.toStdString() + " " + b.path.toStdString());
            const std::optional<RouteMatch> match = table.match(b.path);
            // The optional is dereferenced below, so a missing match has to end the test here.
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->name, b.routeName);
            EXPECT_EQ(match->pathParams, b.params);
            // An id such as "a?b=c" proves its point here: had its "?" stayed raw, "b" would turn
            // up as a query parameter.
            EXPECT_TRUE(match->queryParams.isEmpty());
        }
    }
}

// The value ":eventId" is written as "%3AeventId", and the real placeholder further along still
// receives "e1". Filling by repeated search over the already filled text could hit the inserted
// value instead.
TEST(RouteDataTest, ReplacesOnlyThePatternsPlaceholdersNotTextInValues) {
    // A node id that looks like a placeholder must not swallow the event id.
    EXPECT_EQ(
        RoutePaths::fill(QLatin1String(RoutePaths::eventEdit), {{QStringLiteral(":nodeId"), QStringLiteral(":eventId")},
                                                                {QStringLiteral(":eventId"), QStringLiteral("e1")}}),
        QStringLiteral("/node/%3AeventId/event/e1/edit"));
    // First occurrence only.
    EXPECT_EQ(RoutePaths::fill(QStringLiteral("/a/:id/b/:id"), {{QStringLiteral(":id"), QStringLiteral("x")}}),
              QStringLiteral("/a/x/b/:id"));
    // A key that the pattern lacks is ignored, and a placeholder without a value is left standing;
    // neither is reported as an error.
    EXPECT_EQ(RoutePaths::fill(QStringLiteral("/a/:id"), {{QStringLiteral(":missing"), QStringLiteral("x")}}),
              QStringLiteral("/a/:id"));
}

// Equality is by value: both sides are separate objects, so comparing identities would fail the
// equal cases.
TEST(RouteDataTest, ValueRouteDataCompareByFields) {
    EXPECT_EQ(GraphRouteData({QStringLiteral("p1"), QStringLiteral("Plant")}),
              GraphRouteData({QStringLiteral("p1"), QStringLiteral("Plant")}));
    // Both objects give the path "/graph/p1", yet they differ, because the name counts in the
    // comparison too.
    EXPECT_NE(GraphRouteData({QStringLiteral("p1"), QStringLiteral("Plant")}),
              GraphRouteData({QStringLiteral("p1"), QStringLiteral("Mill")}));
    EXPECT_EQ((SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p1")}),
              (SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p1")}));
    // Only the last field differs here, so a comparison that stopped after the first two would
    // wrongly call these equal.
    EXPECT_NE((SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p1")}),
              (SyncDetailsRouteData{QStringLiteral("Plant"), nullptr, QStringLiteral("p2")}));
}

} // namespace
} // namespace tovrin
