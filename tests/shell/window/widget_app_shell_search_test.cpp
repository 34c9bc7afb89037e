// The project search of the whole application on a real database: a tree built through the screens,
// an event and a remark stored beside it, then found, picked and followed from the search field.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

TEST_F(GraphSearchEndToEndTest, HitsAreFoundByTagAndWordShownWithTheirPathsAndLeadToTheirNodes) {
    // Plant → Feed system → Valve A → Gasket seal, built in the list view.
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));
    clickNamed(QStringLiteral("listNodeOpen_") + valve);
    clickNamed(QStringLiteral("createNodeButton_part"));
    enterName(QStringLiteral("Gasket seal"));
    const QString gasket = nodeId(QStringLiteral("Gasket seal"));
    ASSERT_FALSE(valve.isEmpty());
    ASSERT_FALSE(gasket.isEmpty());
    clickNamed(QStringLiteral("viewToggleButton"));

    // An event with tags and a remark on the valve, stored as the node-details screens store them.
    {
        db::SqliteConnection connection(databaseFile());
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        connection.execute(
            QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, "
                           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hevent000000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Yearly overhaul")), db::SqlValue(QStringLiteral("Seats replaced")),
             db::SqlValue(QStringLiteral("[\"leakage\",\"urgent\"]")), db::SqlValue(at), db::SqlValue(at)});
        connection.execute(
            QStringLiteral("INSERT INTO remarks (id, user_id, node_id, remark, created_at) VALUES (?, ?, "
                           "?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hremark00000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Gasket worn at the flange")), db::SqlValue(at)});
    }
    const qint64 before = rowsAndRecords();
    const QString path = QStringLiteral("Plant / Feed system / Valve A");

    typeSearch(QStringLiteral("#leak"));
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_EQ(hits(), QStringList{QStringLiteral("#leakage | ") + path});

    // A word found in a node's name and in a remark: the node first, then the remark.
    searchField()->selectAll();
    QTest::keyClicks(searchField(), QStringLiteral("gasket"));
    settle();
    EXPECT_EQ(hits(), (QStringList{QStringLiteral("Gasket seal | ") + path + QStringLiteral(" / Gasket seal"),
                                   QStringLiteral("Gasket worn at the flange | ") + path}));
    test::saveGrab(&window, QStringLiteral("shell_graph_search"));

    auto router = sl().get<AppRouter>();
    tapHit(QStringLiteral("Gasket worn at the flange"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(activeNodeId(), std::optional<QString>(valve));
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_FALSE(panel()->isVisible());

    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    ASSERT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    typeSearch(QStringLiteral("gasket"));
    tapHit(QStringLiteral("Gasket seal"));
    EXPECT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    EXPECT_EQ(activeNodeId(), std::optional<QString>(gasket));

    // Searching and following hits stored nothing.
    EXPECT_EQ(rowsAndRecords(), before);
}

} // namespace
} // namespace tovrin
