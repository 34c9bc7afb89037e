/*
 * Checks that the form's path ends in /new without an event and in the event's id and /edit with
 * one, all ids percent-encoded.
 */
#include "features/node_info/presentation/state/event_form_route_data.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(EventFormRouteDataTest, CreatesOnTheNodeAndEditsTheGivenEventWithIdsEncoded) {
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    const Event event(QStringLiteral("e/1"), QStringLiteral("u1"), QStringLiteral("n 1"), QStringLiteral("Seal"),
                      QString(), {}, at, at);
    EXPECT_EQ(
        (EventFormRouteData{QStringLiteral("n 1"), QStringLiteral("u1"), nullptr, nullptr, false, std::nullopt}.path()),
        QStringLiteral("/node/n%201/event/new"));
    EXPECT_EQ((EventFormRouteData{QStringLiteral("n 1"), QStringLiteral("u1"), nullptr, nullptr, true, event}.path()),
              QStringLiteral("/node/n%201/event/e%2F1/edit"));
    // A node id that looks like a placeholder does not swallow the event id.
    EXPECT_EQ((EventFormRouteData{QStringLiteral(":eventId"), QString(), nullptr, nullptr, false, event}.path()),
              QStringLiteral("/node/%3AeventId/event/e%2F1/edit"));
}

} // namespace
} // namespace tovrin
