/*
 * Checks that the path percent-encodes both ids, so the blank in "n 1" becomes %20 and the slash
 * in "e/1" becomes %2F instead of opening a path segment of its own.
 */
#include "features/node_info/presentation/state/event_details_route_data.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(EventDetailsRouteDataTest, ThePathCarriesBothIdsEncoded) {
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    const Event event(QStringLiteral("e/1"), QStringLiteral("u1"), QStringLiteral("n 1"), QStringLiteral("Seal"),
                      QString(), {}, at, at);
    const EventDetailsRouteData data{QStringLiteral("n 1"), event, nullptr, nullptr, QStringLiteral("u1"), false,
                                     QStringLiteral("pump")};
    EXPECT_EQ(data.path(), QStringLiteral("/node/n%201/event/e%2F1"));
}

} // namespace
} // namespace tovrin
