#include "core/domain/entities/node.h"
#include "core/infrastructure/routing/app_routes.h"
#include "core/infrastructure/routing/event_details_route_data.h"
#include "core/infrastructure/routing/event_form_route_data.h"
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

TEST(RouteDataTest, BuildsPathsWithIdsPercentEncoded) {
    test::FakeWallClock clock;
    const Node node = Node::empty(clock).copyWith(NodeId(QStringLiteral("n/1?x")));
    EXPECT_EQ(GraphRouteData({"p/1?q=2", "Plant"}).path(), "/graph/p%2F1%3Fq%3D2");
    EXPECT_EQ((NodeInfoRouteData{node, false, std::nullopt, std::nullopt, std::nullopt}.path()), "/node/n%2F1%3Fx");
    EXPECT_EQ((EventFormRouteData{"n1", "u1", nullptr, nullptr, false, std::nullopt}.path()), "/node/n1/event/new");
    EXPECT_EQ((EventFormRouteData{"n1", "u1", nullptr, nullptr, true, QStringLiteral("e1")}.path()),
              "/node/n1/event/e1/edit");
    EXPECT_EQ((EventDetailsRouteData{"n1", "e/1", nullptr, nullptr, "u1", false, "pump"}.path()),
              "/node/n1/event/e%2F1");
    EXPECT_EQ((PerformanceTimelineRouteData{"n1", "par 1", "Pressure", false}.path()),
              "/node/n1/performance/par%201/timeline");
    EXPECT_EQ((ScanQrRouteData{"d1", "Laptop", "u1"}.path()), "/scan-qr");
    EXPECT_EQ((SyncDetailsRouteData{"Plant", nullptr, "p1"}.path()), "/sync-details");
    EXPECT_EQ((SyncedDevicesRouteData{"p1", "Plant"}.path()), "/synced-devices");
    EXPECT_EQ((LogDetailRouteData{HistoryLogRecord{}, nullptr}.path()), "/settings/diagnostic-logs/detail");
}

TEST(RouteDataTest, IdsRoundTripThroughTheirPaths) {
    const RouteTable table(AppRoutes::table([] { return true; }));
    test::FakeWallClock clock;
    const QStringList ids = {"01HZX3",
                             "a/b",
                             "a?b=c",
                             "a#frag",
                             "100%",
                             "%2F",
                             "%",
                             "with space",
                             " lead and trail ",
                             "a+b",
                             "a&b;c",
                             "..",
                             ".",
                             "x/../y",
                             "ünïcødé 設備",
                             "tab\tnew\nline",
                             "'quoted' (x) [y] {z}",
                             "//",
                             "?#%/ "};
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        struct Built {
            QString label;
            QString path;
            QString routeName;
            QMap<QString, QString> params;
        };
        const Node node = Node::empty(clock).copyWith(NodeId(id));
        const QList<Built> built = {
            {"graph", GraphRouteData({id, "Plant"}).path(), RouteNames::graph, {{"projectId", id}}},
            {"node",
             NodeInfoRouteData{node, false, std::nullopt, std::nullopt, std::nullopt}.path(),
             RouteNames::nodeInfo,
             {{"nodeId", id}}},
            {"event form",
             EventFormRouteData{id, "u1", nullptr, nullptr, false, id}.path(),
             RouteNames::eventEdit,
             {{"nodeId", id}, {"eventId", id}}},
            {"event create",
             EventFormRouteData{id, "u1", nullptr, nullptr, false, std::nullopt}.path(),
             RouteNames::eventCreate,
             {{"nodeId", id}}},
            {"event details",
             EventDetailsRouteData{"n1", id, nullptr, nullptr, "u1", false, ""}.path(),
             RouteNames::eventDetails,
             {{"nodeId", "n1"}, {"eventId", id}}},
            {"timeline",
             PerformanceTimelineRouteData{id, id, "Pressure", false}.path(),
             RouteNames::performanceTimeline,
             {{"nodeId", id}, {"parameterId", id}}},
            {"named",
             table.locationFor(RouteNames::mediaDataDetails, {{"nodeId", id}, {"mediaDataId", id}}).value_or(""),
             RouteNames::mediaDataDetails,
             {{"nodeId", id}, {"mediaDataId", id}}},
        };
        for (const Built& b : built) {
            SCOPED_TRACE(b.label.toStdString() + " " + b.path.toStdString());
            const std::optional<RouteMatch> match = table.match(b.path);
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->name, b.routeName);
            EXPECT_EQ(match->pathParams, b.params);
            EXPECT_TRUE(match->queryParams.isEmpty());
        }
    }
}

TEST(RouteDataTest, ReplacesOnlyThePatternsPlaceholdersNotTextInValues) {
    // A node id that looks like a placeholder must not swallow the event id.
    EXPECT_EQ((EventFormRouteData{":eventId", "u1", nullptr, nullptr, false, QStringLiteral("e1")}.path()),
              "/node/%3AeventId/event/e1/edit");
    // First occurrence only.
    EXPECT_EQ(RoutePaths::fill("/a/:id/b/:id", {{":id", "x"}}), "/a/x/b/:id");
    EXPECT_EQ(RoutePaths::fill("/a/:id", {{":missing", "x"}}), "/a/:id");
}

TEST(RouteDataTest, ValueRouteDataCompareByFields) {
    EXPECT_EQ(GraphRouteData({"p1", "Plant"}), GraphRouteData({"p1", "Plant"}));
    EXPECT_NE(GraphRouteData({"p1", "Plant"}), GraphRouteData({"p1", "Mill"}));
    auto cubit = std::make_shared<QObject>();
    EXPECT_EQ((SyncDetailsRouteData{"Plant", cubit, "p1"}), (SyncDetailsRouteData{"Plant", cubit, "p1"}));
    EXPECT_NE((SyncDetailsRouteData{"Plant", cubit, "p1"}),
              (SyncDetailsRouteData{"Plant", std::make_shared<QObject>(), "p1"}));
}

} // namespace
} // namespace tovrin
