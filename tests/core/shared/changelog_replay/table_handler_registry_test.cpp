/*
 * Checks the set of handlers that the default factory registers and how they are looked up. A
 * handler is found only by its exact object type, and each one must report the same type it is
 * found under.
 */
#include "core/shared/changelog_replay/handlers/default_table_handler_registry_factory.h"
#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"
#include "replay_handler_fixture.h"

namespace tovrin {
namespace {

class TableHandlerRegistryTest : public test::ReplayHandlerFixture {};

TEST_F(TableHandlerRegistryTest, FindsHandlersByExactObjectType) {
    const std::unique_ptr<TableHandlerRegistry> registry =
        DefaultTableHandlerRegistryFactory(m_db, m_owner, m_clock).create();
    // The cast yields null both for a missing handler and for one of another class, so this covers
    // the two at once.
    EXPECT_NE(dynamic_cast<NodesTableHandler*>(registry->getHandler(QStringLiteral("nodes"))), nullptr);
    // A singular form, a different case, an unregistered name and an empty string: each must give
    // null and not the nearest match.
    for (const QString& other :
         {QStringLiteral("node"), QStringLiteral("Nodes"), QStringLiteral("changelogs"), QStringLiteral("")}) {
        EXPECT_EQ(registry->getHandler(other), nullptr) << other.toStdString();
    }
    // Compared as a list, so the order counts too. The names stand in alphabetical order, and a
    // new handler's type has to be added at its place among them.
    const QStringList expected{QStringLiteral("event"),
                               QStringLiteral("event_attachment"),
                               QStringLiteral("general_data"),
                               QStringLiteral("image"),
                               QStringLiteral("maintenance_data"),
                               QStringLiteral("media_data"),
                               QStringLiteral("media_data_image"),
                               QStringLiteral("nodes"),
                               QStringLiteral("performance_parameter"),
                               QStringLiteral("performance_value"),
                               QStringLiteral("projects"),
                               QStringLiteral("relations"),
                               QStringLiteral("remark"),
                               QStringLiteral("users")};
    EXPECT_EQ(registry->objectTypes(), expected);
    for (const QString& type : expected) {
        EXPECT_EQ(registry->getHandler(type)->objectType(), type);
    }
}

} // namespace
} // namespace tovrin
