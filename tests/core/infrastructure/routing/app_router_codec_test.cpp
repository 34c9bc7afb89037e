/*
 * Checks which route extras survive encoding: plain values come back with their exact type, while
 * an empty value, route data and a string list yield nothing.
 */
#include "core/infrastructure/routing/app_router_codec.h"
#include "core/infrastructure/routing/graph_route_data.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(AppRouterCodecTest, KeepsPlainValuesAndDropsRouteData) {
    EXPECT_FALSE(AppRouterCodec::encode(std::any()).has_value());
    EXPECT_EQ(std::any_cast<int>(AppRouterCodec::encode(std::any(7))), 7);
    EXPECT_EQ(std::any_cast<double>(AppRouterCodec::encode(std::any(2.5))), 2.5);
    // Needs more than 32 bits, so narrowing would show; any_cast also throws if the stored type is
    // not exactly qint64.
    EXPECT_EQ(std::any_cast<qint64>(AppRouterCodec::encode(std::any(qint64(1) << 40))), qint64(1) << 40);
    EXPECT_EQ(std::any_cast<bool>(AppRouterCodec::encode(std::any(true))), true);
    EXPECT_EQ(std::any_cast<QString>(AppRouterCodec::encode(std::any(QStringLiteral("/tmp/log.txt")))),
              QStringLiteral("/tmp/log.txt"));
    EXPECT_FALSE(
        AppRouterCodec::encode(std::any(GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")})).has_value());
    EXPECT_FALSE(AppRouterCodec::encode(std::any(QStringList{QStringLiteral("a")})).has_value());

    // Decoding passes on the same kind of route data that encoding drops.
    const std::any data(GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")});
    EXPECT_EQ(std::any_cast<GraphRouteData>(AppRouterCodec::decode(data)),
              (GraphRouteData{QStringLiteral("p1"), QStringLiteral("Plant")}));
}

} // namespace
} // namespace tovrin
