// The project screen on a real database: a template's tree built, renamed, duplicated, copied, cut and
// trimmed through the list view and built through the graph view, each action stored with its change
// records; a node's details opened from its row.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/widgets/node_info_app_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_elided_text.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen_component.h"
#include "support/event_loop_helpers.h"
#include "support/graphics_view_input.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QHash>

#include <gtest/gtest.h>

#include <utility>

namespace tovrin {
namespace {

// Works through the list view as a user would and reads the database after the steps that change
// it. The stages depend on each other: each one starts from the rows and the list level the
// previous one left, and newRecords() hands out the records written since its last call, so moving
// or dropping a call shifts what the next expectation sees.
TEST_F(GraphEndToEndTest, ATreeIsBuiltRenamedDuplicatedAndTrimmedThroughTheListView) {
    // A fatal failure inside a helper returns from that helper only. This macro also ends the
    // test, which could do nothing useful without an open project. The helper takes the records of
    // its own set-up as seen, so the first newRecords() below starts with the system node.
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Pump")));
    // The project screen opens in its graph mode, so the toggle is what brings up the list whose
    // rows are used below.
    clickNamed(QStringLiteral("viewToggleButton"));
    // The top level lists the main node alone; its row leads into it.
    const QString pump = nodeId(QStringLiteral("Pump"));
    // Row controls carry the node's id in their object name, not its visible name, so the id has
    // to be read from the database first.
    clickNamed(QStringLiteral("listNodeOpen_") + pump);

    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    // One added node can write several field records. kinds() folds them into distinct pairs in
    // first-seen order, so this checks that the node is recorded before its relation, not how many
    // fields were written.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed system")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve A"));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve B"));
    // Two items were added since the last call, yet two pairs are expected and not four: the
    // second item repeats pairs already seen.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));

    chooseForNode(QStringLiteral("Valve A"), QStringLiteral("rename"));
    enterName(QStringLiteral("Valve A1"));
    QStringList renamed = newRecords();
    // The records are compared whole here, with their field names, so a rename that touched
    // another field would fail. Sorting leaves the order of the two fields open.
    renamed.sort();
    EXPECT_EQ(renamed, (QStringList{QStringLiteral("nodes update name"), QStringLiteral("nodes update updatedAt")}));

    chooseForNode(QStringLiteral("Valve A1"), QStringLiteral("duplicate"));
    clickNamed(QStringLiteral("duplicateNodeConfirmButton"));
    // The copy keeps the name of its original, so from here on the name no longer identifies one
    // node and the check counts rows instead of looking up an id.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE name = 'Valve A1'")),
              QStringList{QStringLiteral("2")});
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));

    chooseForNode(QStringLiteral("Valve B"), QStringLiteral("delete"));
    clickNamed(QStringLiteral("deleteNodeConfirmButton"));
    // Its parent relation first, then the node, each with its fields.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("relations delete"), QStringLiteral("nodes delete")}));
    test::saveGrab(&window, QStringLiteral("shell_graph_list"));

    // Up to the top, where the main node is renamed; the home screen's card follows.
    clickNamed(QStringLiteral("listHeaderHome"));
    chooseForNode(QStringLiteral("Pump"), QStringLiteral("rename"));
    enterName(QStringLiteral("Pump station"));
    const QStringList mainRenamed = newRecords();
    // For the main node only the presence of the name record is required, unlike the exact
    // comparison for the item above. Whatever else the rename wrote is printed when the check
    // fails.
    EXPECT_TRUE(mainRenamed.contains(QStringLiteral("nodes update name")))
        << mainRenamed.join(QLatin1Char('\n')).toStdString();

    // Text comes back from column() in single quotes, numbers come back bare. The two "Valve A1
    // item" rows are equal as text, so their order among themselves cannot affect the result.
    EXPECT_EQ(column(QStringLiteral("SELECT name || ' ' || type FROM nodes ORDER BY created_at, name")),
              (QStringList{QStringLiteral("'Pump station main'"), QStringLiteral("'Feed system system'"),
                           QStringLiteral("'Valve A1 item'"), QStringLiteral("'Valve A1 item'")}));
    // Each node except the main one hangs on one relation: four nodes are left, so three
    // relations. A fourth would be the relation of the deleted "Valve B" left behind.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM relations")), QStringList{QStringLiteral("3")});

    // Back off the list, then off the screen.
    auto router = sl().get<AppRouter>();
    // settle() after each step lets one page change finish before the next begins, and
    // flushDeletes() then clears what is still waiting for its deletion before the home screen is
    // read.
    router->navigator()->goBack();
    settle();
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    EXPECT_EQ(cardNames(), QStringList{QStringLiteral("Pump station")});
    // This setting belongs to the class and not to the fixture's objects, so it outlives the test
    // and is left switched on for whatever runs next in the process.
    AppPageTransitions::setAnimationsEnabled(true);
}

// "Only this element" copies an item with its nameplate rows, remark, maintenance row and performance
// parameters, each a new row of the copy recorded as an insert; its event and the parameters' values
// stay with the original.
TEST_F(GraphEndToEndTest, ASingleItemIsDuplicatedWithItsDetailsThroughTheListView) {
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));

    // The valve's details, stored as the node-details screens store them.
    {
        // A separate connection on the application's database file. The enclosing block destroys
        // it before the duplicate is made, so it is not open while the application writes the
        // copy.
        db::SqliteConnection connection(databaseFile());
        // front() needs at least one row, so this relies on start-up having created a user. The
        // details below are stored under that user's id.
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        // One fixed time serves all the rows. The nameplate rows add their index to it, so the
        // second is one later than the first.
        const qint64 at = 1767225600;
        // Builds a recognisable id of constant length: the stem is filled with zeros to 25
        // characters and the number follows. "01hgeneral" has 10 characters, so it gets 15 zeros
        // and then "1", 26 in all. The length holds while n has one digit, and ids stay distinct
        // within a table as long as n differs.
        const auto id = [](const char* stem, int n) {
            return db::SqlValue(QString::fromLatin1(stem).leftJustified(25, QLatin1Char('0')) + QString::number(n));
        };
        const QList<std::pair<QString, QString>> nameplate = {{QStringLiteral("Power"), QStringLiteral("5 kW")},
                                                              {QStringLiteral("Voltage"), QStringLiteral("400 V")}};
        // sort_order follows the list: "Power" gets 0 and "Voltage" gets 1. The comparison further
        // down reads these numbers back, so a copy that lost the order would show.
        for (int i = 0; i < nameplate.size(); ++i) {
            connection.execute(
                QStringLiteral("INSERT INTO general_datas (id, user_id, node_id, key, value, sort_order, "
                               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {id("01hgeneral", i + 1), db::SqlValue(user), db::SqlValue(valve), db::SqlValue(nameplate[i].first),
                 db::SqlValue(nameplate[i].second), db::SqlValue(qint64(i)), db::SqlValue(at + i),
                 db::SqlValue(at + i)});
        }
        connection.execute(QStringLiteral("INSERT INTO remarks (id, user_id, node_id, remark, created_at) VALUES (?, "
                                          "?, ?, ?, ?)"),
                           {id("01hremark", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Gasket worn at the flange")), db::SqlValue(at)});
        connection.execute(QStringLiteral("INSERT INTO maintenance_datas (id, user_id, node_id, key, value, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           {id("01hmaint", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Interval")), db::SqlValue(QStringLiteral("6 months")),
                            db::SqlValue(at), db::SqlValue(at)});
        connection.execute(QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {id("01hevent", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Yearly overhaul")), db::SqlValue(QStringLiteral("Seats")),
                            db::SqlValue(QStringLiteral("[]")), db::SqlValue(at), db::SqlValue(at)});
        const QStringList parameters = {QStringLiteral("Flow"), QStringLiteral("Pressure"), QStringLiteral("Noise")};
        for (int i = 0; i < parameters.size(); ++i) {
            connection.execute(QStringLiteral("INSERT INTO performance_parameters (id, user_id, node_id, name, "
                                              "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               {id("01hparam", i + 1), db::SqlValue(user), db::SqlValue(valve),
                                db::SqlValue(parameters[i]), db::SqlValue(qint64(i)), db::SqlValue(at),
                                db::SqlValue(at)});
            // Each value points at its parameter by building the same id again from the same stem
            // and number: for i = 0 that is parameter 1 with the value "10", for i = 2 parameter 3
            // with "12". The parameter row has to be inserted first for the reference to have a
            // target.
            connection.execute(QStringLiteral("INSERT INTO performance_values (id, parameter_id, user_id, node_id, "
                                              "value, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                               {id("01hvalue", i + 1), id("01hparam", i + 1), db::SqlValue(user), db::SqlValue(valve),
                                db::SqlValue(QString::number(10 + i)), db::SqlValue(at)});
        }
    }
    // The result is dropped on purpose. The call moves the mark past the records of building the
    // project, so the next call returns those of the duplicate alone.
    newRecords();

    chooseForNode(QStringLiteral("Valve A"), QStringLiteral("duplicate"));
    clickNamed(QStringLiteral("duplicateNodeConfirmButton"));
    settle();

    // Original and copy share the name, so both ids come back and the copy is whichever is not the
    // id remembered in valve.
    const QStringList valves = column(QStringLiteral("SELECT id FROM nodes WHERE name = 'Valve A' ORDER BY id"));
    ASSERT_EQ(valves.size(), 2);
    QString copy;
    for (const QString& quoted : valves) {
        // The ids arrive in single quotes, so the known id is wrapped in quotes for the comparison
        // and the quotes are cut off the other one: 'abc' has 5 characters, and mid(1, 3) gives
        // abc.
        if (quoted != QLatin1Char('\'') + valve + QLatin1Char('\'')) {
            copy = quoted.mid(1, quoted.size() - 2);
        }
    }
    // If no id differed from the original's, copy would still be empty and the queries below would
    // look for details of a node with no id.
    ASSERT_FALSE(copy.isEmpty());
    // The same details under new ids on the copy; the originals stay as they were.
    const auto detailsOf = [&](const QString& node) {
        return QStringList{
            column(QStringLiteral("SELECT key || '=' || value || '@' || sort_order FROM general_datas WHERE node_id "
                                  "= '%1' ORDER BY sort_order")
                       .arg(node))
                .join(QLatin1Char(',')),
            column(QStringLiteral("SELECT remark FROM remarks WHERE node_id = '%1'").arg(node)).join(QLatin1Char(',')),
            column(QStringLiteral("SELECT key || '=' || value FROM maintenance_datas WHERE node_id = '%1'").arg(node))
                .join(QLatin1Char(',')),
            column(QStringLiteral("SELECT name || '@' || sort_order FROM performance_parameters WHERE node_id = '%1' "
                                  "ORDER BY sort_order")
                       .arg(node))
                .join(QLatin1Char(','))};
    };
    EXPECT_EQ(detailsOf(copy), detailsOf(valve));
    // Equality alone would also hold if both nodes had lost their details. The literal text rules
    // that out and, together with the comparison before it, shows that the original is unchanged
    // as well.
    EXPECT_EQ(
        detailsOf(copy),
        (QStringList{QStringLiteral("'Power=5 kW@0','Voltage=400 V@1'"), QStringLiteral("'Gasket worn at the flange'"),
                     QStringLiteral("'Interval=6 months'"), QStringLiteral("'Flow@0','Pressure@1','Noise@2'")}));
    // The table is joined with itself on the id, one side limited to the copy's rows and the other
    // to the original's, so a match would be an id used by both. All three arguments are replaced
    // in one pass, and %1 fills both places of the table name.
    for (const char* table : {"general_datas", "remarks", "maintenance_datas", "performance_parameters"}) {
        EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM %1 c JOIN %1 o ON o.id = c.id WHERE c.node_id = '%2' "
                                        "AND o.node_id = '%3'")
                             .arg(QLatin1String(table), copy, valve)),
                  QStringList{QStringLiteral("0")})
            << table;
    }
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events WHERE node_id = '%1'").arg(copy)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE node_id = '%1'").arg(copy)),
              QStringList{QStringLiteral("0")});
    // The counterpart of the zero above: the values must be missing from the copy without having
    // been moved away from the original.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE node_id = '%1'").arg(valve)),
              QStringList{QStringLiteral("3")});

    // Each copied row recorded as an insert, in copy order after the node and its relation.
    EXPECT_EQ(kinds(newRecords()),
              (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add"),
                           QStringLiteral("general_data add"), QStringLiteral("remark add"),
                           QStringLiteral("maintenance_data add"), QStringLiteral("performance_parameter add")}));
    // This reads the whole change log, not just the latest records. The rows inserted by hand
    // wrote no change records, so only the copies count: two nameplate rows, where four would mean
    // the originals were recorded too. Types without records form no group, which is how events
    // and performance values are shown to be absent.
    EXPECT_EQ(column(QStringLiteral("SELECT object_type || ' ' || COUNT(DISTINCT object_id) FROM changelogs WHERE "
                                    "object_type IN ('general_data', 'remark', 'maintenance_data', "
                                    "'performance_parameter', 'performance_value', 'event') GROUP BY object_type "
                                    "ORDER BY object_type")),
              (QStringList{QStringLiteral("'general_data 2'"), QStringLiteral("'maintenance_data 1'"),
                           QStringLiteral("'performance_parameter 3'"), QStringLiteral("'remark 1'")}));
    test::saveGrab(&window, QStringLiteral("shell_graph_duplicate_with_details"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// A node's details open from its row, on the events page, with the node's name and type in the bar; the
// close button leads back to the list, and the row's menu opens them again.
TEST_F(GraphEndToEndTest, ANodesDetailsOpenFromTheListOnTheEventsPageAndCloseBackToIt) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    const QString feed = nodeId(QStringLiteral("Feed system"));
    ASSERT_FALSE(feed.isEmpty());
    // Drops the records of building the tree, so that the last newRecords() of this test covers
    // only the opening and closing of the details.
    newRecords();
    auto router = sl().get<AppRouter>();
    // The place in the list is kept here because both ways of leaving the details have to lead
    // back to exactly this location.
    const QString list = router->currentLocation();

    clickNamed(QStringLiteral("listNodeDetails_") + feed);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + feed);
    NodeInfoScreen* info = window.findChild<NodeInfoScreen*>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->objectName(), QStringLiteral("nodeInfoScreen"));
    // The selected tab and the page on show are held by two different objects. Checking both
    // catches a bar that says events while the view still shows another page.
    EXPECT_EQ(info->component()->tabCubit()->state(), NodeInfoTab::events);
    EXPECT_EQ(info->component()->pageView()->currentPage(), 1);
    EXPECT_EQ(info->component()->appBar()->titleText()->text(), QStringLiteral("Feed system"));
    test::saveGrab(&window, QStringLiteral("shell_node_info_events"));

    clickNamed(QStringLiteral("nodeInfoScreenClose"));
    // A closed screen may still wait for its deletion as a child of the window. Without this call
    // the search two lines down could still find it.
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), list);
    EXPECT_EQ(window.findChild<NodeInfoScreen*>(), nullptr);

    chooseForNode(QStringLiteral("Feed system"), QStringLiteral("information"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + feed);
    ASSERT_NE(window.findChild<NodeInfoScreen*>(), nullptr);
    EXPECT_EQ(window.findChild<NodeInfoScreen*>()->component()->tabCubit()->state(), NodeInfoTab::events);
    // This time the screen is left through the navigator instead of its close button, so both ways
    // out are covered.
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), list);
    // Looking stored nothing.
    EXPECT_EQ(newRecords(), QStringList());
    AppPageTransitions::setAnimationsEnabled(true);
}

// Copy, cut and paste through the node menu: a copied subsystem with its children lands under another
// system with new ids, a cut item moves under another subsystem (new id, its source gone), and a cut
// pasted onto its own parent is refused; each paste is stored with its change records.
TEST_F(GraphEndToEndTest, NodesAreCopiedCutAndPastedThroughTheListView) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    const QString plant = nodeId(QStringLiteral("Plant"));
    // Brings the list to the level that shows the plant's systems, from whatever depth it was at.
    // Rows are worked through what is visible, so each stage goes back here before it walks down
    // to its own row.
    const auto toTop = [&] {
        clickNamed(QStringLiteral("listHeaderHome"));
        clickNamed(QStringLiteral("listNodeOpen_") + plant);
    };

    // Plant → Feed → (Pumps → Pump 1, Gauge); Plant → Heat → Burners.
    clickNamed(QStringLiteral("listNodeOpen_") + plant);
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed"));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Heat"));
    // "Heat" is filled first, so the walk ends inside "Pumps" with the ids of the last branch
    // still to be read.
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Burners"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Gauge"));
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Pumps"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Pumps")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Pump 1"));
    // Kept before anything is pasted. Once the copies exist the names occur twice, and only these
    // ids tell the originals from the copies.
    const QString pumps = nodeId(QStringLiteral("Pumps"));
    const QString pump1 = nodeId(QStringLiteral("Pump 1"));
    ASSERT_FALSE(pumps.isEmpty());
    ASSERT_FALSE(pump1.isEmpty());
    newRecords();

    // Copy "Pumps" with its children, paste it under "Heat".
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    chooseForNode(QStringLiteral("Pumps"), QStringLiteral("copy"));
    clickNamed(QStringLiteral("copyOptionOneAndChildren"));
    clickNamed(QStringLiteral("copyNodeConfirmButton"));
    // The expected text goes through the same translation call with its key, so the check does not
    // depend on which language is loaded.
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("nodeCopied")));
    toTop();
    chooseForNode(QStringLiteral("Heat"), QStringLiteral("paste"));
    // A relation runs from the parent (source) to the child (target), so the joins pair each node
    // with its parent's name. Leaving out the two original ids keeps the copies only, and the
    // result shows the shape of the pasted subtree: "Pump 1" below "Pumps", "Pumps" below "Heat".
    const QStringList copied =
        column(QStringLiteral("SELECT n.name || ' ' || p.name FROM nodes n JOIN relations r ON r.target_id = n.id "
                              "JOIN nodes p ON p.id = r.source_id WHERE n.name IN ('Pumps', 'Pump 1') AND n.id NOT IN "
                              "('%1', '%2') ORDER BY n.name")
                   .arg(pumps, pump1));
    EXPECT_EQ(copied, (QStringList{QStringLiteral("'Pump 1 Pumps'"), QStringLiteral("'Pumps Heat'")}));
    // Both originals must still exist, which separates a copy from a move.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE id IN ('%1', '%2')").arg(pumps, pump1)),
              QStringList{QStringLiteral("2")});
    // Two nodes are stored in one paste. The pairs are sorted because the order between nodes and
    // relations is not what this checks.
    QStringList pasted = kinds(newRecords());
    pasted.sort();
    EXPECT_EQ(pasted, (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));
    // The copy stays for another paste; the paste leaves no node active.
    EXPECT_TRUE(sl().get<ClipboardService>()->currentEntry().has_value());

    // Cut "Gauge": its row dims at once; paste it under "Burners".
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    // Read before the cut, because the pasted node gets a new id. This old one later proves that
    // the source row is gone.
    const QString gauge = nodeId(QStringLiteral("Gauge"));
    chooseForNode(QStringLiteral("Gauge"), QStringLiteral("cut"));
    auto* gaugeRow = window.findChild<ListNodeTileWidget*>(QStringLiteral("listNodeTile_") + gauge);
    ASSERT_NE(gaugeRow, nullptr);
    EXPECT_TRUE(gaugeRow->isCut());
    test::saveGrab(&window, QStringLiteral("shell_graph_cut_row"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("paste"));
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("moveSuccess")));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE id = '%1'").arg(gauge)),
              QStringList{QStringLiteral("0")});
    // Exactly one row must come back, so this checks two things at once: a single "Gauge" is left,
    // and its parent is "Burners".
    EXPECT_EQ(column(QStringLiteral("SELECT p.name FROM nodes n JOIN relations r ON r.target_id = n.id JOIN nodes p "
                                    "ON p.id = r.source_id WHERE n.name = 'Gauge'")),
              QStringList{QStringLiteral("'Burners'")});
    // A move is stored as a new node with its relation plus the deletion of the old pair, hence
    // four kinds and no update.
    QStringList moved = kinds(newRecords());
    moved.sort();
    EXPECT_EQ(moved, (QStringList{QStringLiteral("nodes add"), QStringLiteral("nodes delete"),
                                  QStringLiteral("relations add"), QStringLiteral("relations delete")}));
    // Unlike a copy, a cut is used up by its paste.
    EXPECT_FALSE(sl().get<ClipboardService>()->currentEntry().has_value());

    // A cut pasted onto its own parent: refused, nothing stored, the clipboard emptied.
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    // Remembered to show that the refused paste left the node alone: a paste that went through
    // would have given it a new id, as it did with "Gauge".
    const QString burners = nodeId(QStringLiteral("Burners"));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("cut"));
    toTop();
    // "Heat" is already the parent of "Burners", so this paste would change nothing in the tree
    // and is answered with a warning.
    chooseForNode(QStringLiteral("Heat"), QStringLiteral("paste"));
    EXPECT_EQ(AppToast::controller().current()->title(), tovrin::tr(QStringLiteral("warning")));
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("cutPasteSameParentError")));
    EXPECT_EQ(nodeId(QStringLiteral("Burners")), burners);
    EXPECT_TRUE(newRecords().isEmpty());
    EXPECT_FALSE(sl().get<ClipboardService>()->currentEntry().has_value());

    // "Burners" with everything below it, copied under its own subsystem "Nozzles": the subtree as it
    // was, once.
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    clickNamed(QStringLiteral("listNodeOpen_") + burners);
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Nozzles"));
    const QString nozzles = nodeId(QStringLiteral("Nozzles"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("copy"));
    clickNamed(QStringLiteral("copyOptionOneAndChildren"));
    clickNamed(QStringLiteral("copyNodeConfirmButton"));
    // The target row is one level further down, inside the very node that was copied. Walking
    // there must leave the copied entry in place.
    clickNamed(QStringLiteral("listNodeOpen_") + burners);
    chooseForNode(QStringLiteral("Nozzles"), QStringLiteral("paste"));
    // "Burners" holds "Gauge" from the earlier move and "Nozzles" from just now, so three nodes
    // are copied and each name occurs twice. The target lies inside the copied subtree: a paste
    // that also picked up the nodes it was adding would give higher counts.
    EXPECT_EQ(column(QStringLiteral("SELECT name || ' ' || COUNT(*) FROM nodes WHERE name IN ('Burners', 'Nozzles', "
                                    "'Gauge') GROUP BY name ORDER BY name")),
              (QStringList{QStringLiteral("'Burners 2'"), QStringLiteral("'Gauge 2'"), QStringLiteral("'Nozzles 2'")}));
    // With the original left out by its id, the one remaining "Burners" is the copy, and its
    // parent must be the node it was pasted onto.
    EXPECT_EQ(column(QStringLiteral("SELECT p.name FROM nodes n JOIN relations r ON r.target_id = n.id JOIN nodes p "
                                    "ON p.id = r.source_id WHERE n.name = 'Burners' AND n.id <> '%1'")
                         .arg(burners)),
              QStringList{QStringLiteral("'Nozzles'")});
    EXPECT_FALSE(nozzles.isEmpty());

    auto router = sl().get<AppRouter>();
    router->navigator()->goBack();
    settle();
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    AppPageTransitions::setAnimationsEnabled(true);
}

// A project of forty nodes built only through the graph view, which the project screen opens in: the main
// node's plus button adds systems, a system's or subsystem's offers subsystems and items, an item's items
// and parts. Every node then shows its type and number above its box and a plus button wherever a child
// may be added, and double clicks on the viewer step the zoom.
TEST_F(GraphEndToEndTest, AFortyNodeProjectIsBuiltThroughThePlusButtonsOfTheGraphView) {
    // The labels compared below are built from the English type names, so that catalogue has to be
    // loaded before the screens are created.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    ASSERT_NE(graphView(), nullptr) << "the project screen opens in the graph mode";
    // Kept to show later that neither adding nodes nor double-clicking one leads away from the
    // graph.
    const QString graphLocation = sl().get<AppRouter>()->currentLocation();

    // What is added, in order; a child's number is its place among its parent's children.
    struct Planned {
        QString name;
        NodeType type;
        QString parent;
        // Passed on to addThroughGraph(), because what a plus button offers depends on the type of
        // the node it belongs to.
        NodeType parentType;
        QString label;
    };
    QList<Planned> plan;
    // Serves twice: while planning it counts the children per parent name, and afterwards a name
    // being present means that node has children. Names therefore have to be unique in the plan.
    QHash<QString, int> children;
    const auto planned = [&](const QString& parent, NodeType parentType, NodeType type, const QString& name) {
        // A parent seen for the first time starts at zero, so its first child gets number 1. The
        // count runs across types: "S1.I3" comes after two subsystems and is number 3, although it
        // is the first item there.
        const int number = ++children[parent];
        plan.append({name, type, parent, parentType, typeName(type) + QLatin1Char(' ') + QString::number(number)});
    };
    // All systems are planned before their children, and each later entry also follows its parent,
    // since a node can only be added through a parent that is already drawn.
    for (int s = 1; s <= 4; ++s) {
        planned(QStringLiteral("Plant"), NodeType::main, NodeType::system, QStringLiteral("S%1").arg(s));
    }
    for (int s = 1; s <= 4; ++s) {
        const QString system = QStringLiteral("S%1").arg(s);
        planned(system, NodeType::system, NodeType::subsystem, system + QStringLiteral(".U1"));
        planned(system, NodeType::system, NodeType::subsystem, system + QStringLiteral(".U2"));
        planned(system, NodeType::system, NodeType::item, system + QStringLiteral(".I3"));
        for (int u = 1; u <= 2; ++u) {
            const QString subsystem = system + QStringLiteral(".U%1").arg(u);
            for (int i = 1; i <= 2; ++i) {
                const QString item = subsystem + QStringLiteral(".I%1").arg(i);
                planned(subsystem, NodeType::subsystem, NodeType::item, item);
                // Gives a part to each item of S1's two subsystems and of S2.U1, which makes 4 + 2
                // = 6 parts. The other items stay without children, so both places of the plus
                // button occur.
                if (s == 1 || (s == 2 && u == 1)) {
                    planned(item, NodeType::item, NodeType::part, item + QStringLiteral(".P1"));
                }
            }
        }
    }
    planned(QStringLiteral("S4.I3"), NodeType::item, NodeType::item, QStringLiteral("S4.I3.I1"));
    // 4 systems, 4 × 3 = 12 direct children, 4 × 2 × 2 = 16 items in subsystems, 6 parts and 1
    // item below an item make 39. The main node, created with the project, is the fortieth.
    ASSERT_EQ(plan.size(), 39);

    for (const Planned& node : std::as_const(plan)) {
        SCOPED_TRACE(node.name.toStdString());
        addThroughGraph(node.parent, node.parentType, node.type, node.name);
        // An assertion that fails in the helper ends only the helper. Going on would add children
        // to a parent that may not exist and bury the first failure under many others.
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes")), QStringList{QStringLiteral("40")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM relations")), QStringList{QStringLiteral("39")});
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), graphLocation);

    // Every node drawn once, with its label; the plus button centred below a node with children, in the
    // room at the right of one without, and none on a part.
    LayeredGraphView* view = graphView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->nodeItems().size(), 40);
    EXPECT_EQ(view->edgeItems().size(), 39);
    // The main node joins the plan only now, for the label check. Earlier it would have been added
    // through the graph like the rest and would have upset the count of 39.
    plan.prepend({QStringLiteral("Plant"), NodeType::main, QString(), NodeType::none, QStringLiteral("Main 1")});
    for (const Planned& node : std::as_const(plan)) {
        SCOPED_TRACE(node.name.toStdString());
        GraphNodeView* shown = nodeViewNamed(node.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->nodeWidget()->label()->shownText(), node.label);
        NodePlusButtonWidget* plus = shown->nodeWidget()->plusButton();
        if (node.type == NodeType::part) {
            EXPECT_EQ(plus, nullptr);
            continue;
        }
        ASSERT_NE(plus, nullptr);
        const qreal width = shown->boundingRect().width();
        // For a node 134 wide the button sits at (50, 78) when it has children and at (100, 29)
        // when it has none. contains() is used because the index operator would insert the name
        // and make a childless node look like a parent.
        EXPECT_EQ(plus->pos(), children.contains(node.name) ? QPointF((width - 34) / 2, 78) : QPointF(width - 34, 29));
    }
    test::saveGrab(&window, QStringLiteral("shell_graph_forty_nodes"));

    // Double clicks on a node step the zoom around the clicked point, which glides to the middle of the
    // viewer; the node's details do not open.
    GraphViewController* controller = graphScreen()->interactor()->viewController().get();
    ASSERT_NE(controller, nullptr);
    // The steps run 0.3, 0.7, 1.1. The loop below expects 0.3 first, which holds only when the
    // starting scale is already above 0.7.
    ASSERT_GT(controller->currentScale(), 0.7) << "the next step starts the cycle again";
    GraphNodeView* zoomed = nodeViewNamed(QStringLiteral("S2.U1"));
    ASSERT_NE(zoomed, nullptr);
    const QGraphicsItem* box = zoomed->nodeWidget()->box();
    // Scrolls by the difference between a target point and where the box is now. In a viewport of
    // 900 by 600 with the box centred at (500, 400), the target is (300, 200) and the scroll is
    // (-200, -200). Starting away from the middle makes the first glide a real movement that can
    // be checked.
    test::trackpadScroll(view, (QPointF(view->viewport()->width() / 3.0, view->viewport()->height() / 3.0) -
                                test::viewportCentreOf(view, box))
                                   .toPoint());
    for (const qreal step : {0.3, 0.7, 1.1}) {
        SCOPED_TRACE(step);
        // Looked up anew in each round, since the previous zoom has moved and resized the box on
        // screen.
        const QPoint at = test::windowCentreOf(view, box);
        // The clicked point is converted from window to viewport to graph coordinates. This has to
        // happen before the click, because the click changes the transform that is inverted here.
        const QPointF graphPoint = controller->transform().inverted(QPointF(view->viewport()->mapFrom(&window, at)));
        test::doubleClickInWindowOf(view, at);
        // Read before settle(): the controller reports the new scale at once, while the transform
        // shown on screen reaches it only when the glide has ended.
        EXPECT_NEAR(controller->currentScale(), step, 1e-9);
        settle();
        EXPECT_NEAR(controller->transform().scale, step, 1e-9);
        // The controller's transform and the view's own are separate, so both axes of the view are
        // checked to have followed.
        EXPECT_NEAR(view->transform().m11(), step, 1e-9);
        EXPECT_NEAR(view->transform().m22(), step, 1e-9);
        // Sends the remembered graph point through the new transform. It has to land in the middle
        // of the viewport, which ties the zoom to the clicked point and not to the graph's origin.
        const QPointF landed = controller->transform().map(graphPoint);
        EXPECT_NEAR(landed.x(), view->viewport()->width() / 2.0, 1e-6);
        EXPECT_NEAR(landed.y(), view->viewport()->height() / 2.0, 1e-6);
    }
    test::saveGrab(&window, QStringLiteral("shell_graph_forty_nodes_zoomed"));
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), graphLocation) << "a double click opens nothing";

    auto router = sl().get<AppRouter>();
    // One step back is enough here, because this test never switched to the list, which takes a
    // step of its own in the tests above.
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
