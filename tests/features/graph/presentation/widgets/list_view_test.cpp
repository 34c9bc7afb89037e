/*
 * Drives the graph screen's list view from the outside: through real mouse events on its widgets
 * or calls to the navigation service, and then reads back what the user would see. A test opens a
 * node tree, moves to a level, and compares the rows, add buttons and breadcrumbs with expected
 * ids. The active node ties these together: it decides both the entries of the list and the path
 * in the header. Window and cubit come from the shared screen fixture, and events are settled
 * after each action, because the widgets are only worth reading once the new state has reached
 * them.
 */
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/graph/presentation/widgets/create_node_button_widget.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/list_header_widget.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/node_list_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QDialog>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class ListViewTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    // The list is reached by opening the screen and then switching its view once, so this must run
    // before any helper that reads the list or the header. The size matters to tests on folding
    // crumbs and on rows made while scrolling.
    void openList(const QList<Node>& tree, QSize size = QSize(1000, 720)) {
        open(tree, QStringLiteral("Route name"), size);
        screen()->navigationService()->switchView();
        settle();
    }

    // Jumps straight to a node through the navigation service, without tapping through the levels
    // above it. The breadcrumbs still show the whole path, as the tests that jump to part1 rely
    // on.
    void activate(const QString& nodeId) {
        screen()->navigationService()->activateNode(nodeId);
        settle();
    }

    // Looked up again on each call instead of being stored, so a test doesn't hold on to a widget
    // from before a state change.
    NodeListWidget* list() const { return screen()->body()->content()->listScreen()->nodeList(); }
    ListHeaderCrumbsWidget* crumbs() const { return screen()->body()->listHeader()->crumbs(); }
    std::optional<QString> activeId() const { return lastGraphCubit->state().activeNodeId(); }

    // The rows and add buttons from top to bottom: "+type" for an add button, the id for a row.
    QStringList shown() const {
        // Only entries that exist as widgets are seen here, so on a long list this is a part of
        // the rows. Sorting by y makes the result follow the screen and not the order of the
        // container.
        QList<QWidget*> widgets = list()->materializedEntries().values();
        std::sort(widgets.begin(), widgets.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList entries;
        for (QWidget* widget : widgets) {
            if (auto* tile = qobject_cast<ListNodeTileWidget*>(widget)) {
                entries << tile->node().id().value();
            } else if (auto* button = qobject_cast<CreateNodeButtonWidget*>(widget)) {
                entries << QStringLiteral("+") + nodeTypeValue(button->nodeType());
            }
        }
        return entries;
    }

    // Lists the crumbs on show only. Crumbs folded into the overflow menu are missing, so in a
    // narrow window this is the tail of the path.
    QStringList crumbIds() const {
        QStringList ids;
        for (ListHeaderTileWidget* tile : crumbs()->visibleTiles()) {
            ids << tile->node().id().value();
        }
        return ids;
    }

    // The assertion ends this helper, not the calling test, when the row does not exist; the test
    // then goes on and its own checks fail as well. The click point is in the right section's own
    // coordinates.
    void tapOpen(const QString& nodeId) {
        ListNodeTileWidget* tile = list()->tileFor(nodeId);
        ASSERT_NE(tile, nullptr) << nodeId.toStdString();
        QTest::mouseClick(tile->rightSection(), Qt::LeftButton, {}, QPoint(30, 30));
        settle();
    }
};

TEST_F(ListViewTest, TheListGoesDownLevelByLevelGroupedByType) {
    QList<Node> tree = test::boilerHouse();
    // A child of a type the subsystem may not hold is not listed.
    tree[3] = test::graphNode(QStringLiteral("sub1"), NodeType::subsystem,
                              {QStringLiteral("item1"), QStringLiteral("stray")}, QStringLiteral("Pumps"));
    // The stray node is really in the tree and sub1 names it as a child, so its absence from the
    // expected entries can only come from its type.
    tree.append(test::graphNode(QStringLiteral("stray"), NodeType::part, {}, QStringLiteral("Loose part")));
    openList(tree);

    // One step of a walk: go moves the screen, and entries and crumbs are what must be on show
    // afterwards.
    struct Level {
        const char* name;
        std::function<void()> go;
        QStringList entries;
        QStringList crumbs;
    };
    // The order counts, since each step starts where the one before it ended. For example, the tap
    // on item1 works only because the step before left sub1 active. Each add button is expected
    // directly above the rows of its type, as in "+subsystem", "sub1", "+item".
    const QList<Level> levels = {
        {"the top: the main node alone", [] {}, {QStringLiteral("main")}, {}},
        {"inside the main node: its systems under their add button",
         [this] { tapOpen(QStringLiteral("main")); },
         {QStringLiteral("+system"), QStringLiteral("sys1"), QStringLiteral("sys2")},
         {QStringLiteral("main")}},
        {"a system without children: both add buttons and nothing else",
         [this] { tapOpen(QStringLiteral("sys2")); },
         {QStringLiteral("+subsystem"), QStringLiteral("+item")},
         {QStringLiteral("main"), QStringLiteral("sys2")}},
        {"home: the top again",
         [this] {
             // Home leaves no active node, which is why the crumbs are expected to be empty and
             // the main node is the only row again.
             QTest::mouseClick(crumbs()->home(), Qt::LeftButton);
             settle();
         },
         {QStringLiteral("main")},
         {}},
        {"down to the subsystem",
         [this] {
             tapOpen(QStringLiteral("main"));
             tapOpen(QStringLiteral("sys1"));
             tapOpen(QStringLiteral("sub1"));
         },
         {QStringLiteral("+subsystem"), QStringLiteral("+item"), QStringLiteral("item1")},
         {QStringLiteral("main"), QStringLiteral("sys1"), QStringLiteral("sub1")}},
        {"an item: items and parts",
         [this] {
             tapOpen(QStringLiteral("item1"));
             test::saveGrab(window.get(), QStringLiteral("graph_list_item_level"));
         },
         {QStringLiteral("+item"), QStringLiteral("+part"), QStringLiteral("part1")},
         {QStringLiteral("main"), QStringLiteral("sys1"), QStringLiteral("sub1"), QStringLiteral("item1")}},
        // Nothing lies below a part: its right part does nothing.
        {"a tap on a part",
         [this] { tapOpen(QStringLiteral("part1")); },
         {QStringLiteral("+item"), QStringLiteral("+part"), QStringLiteral("part1")},
         {QStringLiteral("main"), QStringLiteral("sys1"), QStringLiteral("sub1"), QStringLiteral("item1")}},
        {"a crumb: back up to the system",
         [this] {
             // The crumb is found by its object name, so this step also needs the sys1 crumb to
             // exist under that id.
             QTest::mouseClick(window->findChild<QWidget*>(GraphSemanticsIds::crumb(QStringLiteral("sys1"))),
                               Qt::LeftButton);
             settle();
         },
         {QStringLiteral("+subsystem"), QStringLiteral("sub1"), QStringLiteral("+item")},
         {QStringLiteral("main"), QStringLiteral("sys1")}},
        // Reached through a search hit: an active part shows an empty list.
        {"an active part",
         [this] { activate(QStringLiteral("part1")); },
         {},
         {QStringLiteral("main"), QStringLiteral("sys1"), QStringLiteral("sub1"), QStringLiteral("item1"),
          QStringLiteral("part1")}},
    };
    for (const Level& level : levels) {
        // All steps share the same checks below, so the trace is what tells which step failed.
        SCOPED_TRACE(level.name);
        level.go();
        EXPECT_EQ(shown(), level.entries);
        EXPECT_EQ(crumbIds(), level.crumbs);
        // The active node's crumb is the last one, drawn in the active colour.
        const QList<ListHeaderTileWidget*> tiles = crumbs()->visibleTiles();
        // At the top level there are no crumbs; the loop body then never runs, and last() is not
        // called on an empty list.
        for (ListHeaderTileWidget* tile : tiles) {
            EXPECT_EQ(tile->isActive(), tile == tiles.last()) << tile->node().id().value().toStdString();
        }
    }
}

// Uses a system without children, so the button has to be there even when there is no row of its
// type.
TEST_F(ListViewTest, AnAddButtonOpensTheCreateSheetOfItsTypeUnderTheActiveNode) {
    openList(test::boilerHouse());
    activate(QStringLiteral("sys2"));
    CreateNodeButtonWidget* item = list()->createButtonFor(NodeType::item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->objectName(), QStringLiteral("createNodeButton_item"));
    EXPECT_EQ(item->accessibleName(), QStringLiteral("add item"));
    EXPECT_GE(item->height(), CreateNodeButtonWidget::kMinHeight);
    QTest::mouseClick(item, Qt::LeftButton);
    settle();
    ASSERT_NE(openSheet(), nullptr);
    EXPECT_EQ(openSheet()->titleBar()->title(), QStringLiteral("add item"));
}

// The two parts of a row act differently: the right part changes the active node, while the left
// one changes the route and must leave the active node at item1.
TEST_F(ListViewTest, ARowsLeftPartOpensTheNodesDetails) {
    openList(test::boilerHouse());
    activate(QStringLiteral("item1"));
    ListNodeTileWidget* part = list()->tileFor(QStringLiteral("part1"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->leftSection()->objectName(), QStringLiteral("listNodeDetails_part1"));
    QTest::mouseClick(part->leftSection(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/part1"));
    EXPECT_EQ(activeId(), QStringLiteral("item1"));
}

// A narrow window folds the leading crumbs into the overflow menu; a crumb chosen there becomes active.
TEST_F(ListViewTest, CrumbsThatDoNotFitFoldIntoTheOverflowMenu) {
    // part1 is the deepest node, so its path of five crumbs (main, sys1, sub1, item1, part1) is
    // the longest this tree gives. It has to fit at 1000 wide and fold at 420.
    openList(test::boilerHouse(), QSize(1000, 720));
    activate(QStringLiteral("part1"));
    EXPECT_FALSE(crumbs()->collapse().hasCollapse());
    EXPECT_FALSE(crumbs()->more()->isVisible());
    test::saveGrab(window.get(), QStringLiteral("graph_list_breadcrumbs_wide"));

    window->resize(420, 720);
    settle();
    // Stops the test here if nothing folded, because first() on the collapsed ids below needs a
    // list that is not empty.
    ASSERT_TRUE(crumbs()->collapse().hasCollapse());
    EXPECT_TRUE(crumbs()->more()->isVisible());
    // Folding takes crumbs from the front of the path, so the active node stays visible however
    // narrow the row gets.
    EXPECT_EQ(crumbIds().last(), QStringLiteral("part1"));
    EXPECT_TRUE(crumbs()->visibleTiles().last()->isActive());
    QStringList collapsed = test::nodeIds(crumbs()->collapse().collapsed);
    EXPECT_EQ(collapsed.first(), QStringLiteral("main"));
    // The row never runs past the window.
    for (QWidget* item : crumbs()->findChildren<QWidget*>()) {
        // geometry() is relative to the parent, so only direct children can be compared with the
        // row's width. Nested labels and icons have coordinates of their own.
        if (item->isVisible() && item->parentWidget() == crumbs()) {
            EXPECT_LE(item->geometry().right(), crumbs()->width()) << item->objectName().toStdString();
        }
    }
    test::saveGrab(window.get(), QStringLiteral("graph_list_breadcrumbs_narrow"));
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());

    // Only a press is sent, with no release, and the menu must already be there after it.
    QTest::mousePress(crumbs()->more(), Qt::LeftButton);
    settle();
    auto* menu = window->findChild<QDialog*>(QStringLiteral("breadcrumbOptionsMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList offered;
    for (auto* tile : menu->findChildren<ListHeaderTileWidget*>()) {
        offered << tile->node().id().value();
    }
    // The menu must offer exactly the folded crumbs, in path order, so that every node of the path
    // is reachable from either the row or the menu.
    EXPECT_EQ(offered, collapsed);
    test::saveGrab(window.get(), QStringLiteral("graph_list_breadcrumb_menu"));
    QTest::mouseClick(menu->findChild<QWidget*>(GraphSemanticsIds::breadcrumbOption(QStringLiteral("main"))),
                      Qt::LeftButton);
    settle();
    // A dialog waiting for its deferred deletion would still be found by name, so pending deletes
    // are run before the lookup.
    test::flushDeletes();
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("breadcrumbOptionsMenu")), nullptr);
    EXPECT_EQ(activeId(), QStringLiteral("main"));
    EXPECT_EQ(crumbIds(), QStringList{QStringLiteral("main")});
}

// Relations from peers need not form a tree: a cycle still gives a finite path and a usable list.
TEST_F(ListViewTest, ACycleInTheRelationsNeverHangsTheHeaderOrTheList) {
    // sub1 and sub2 each name the other as a child, so following the relations up or down from
    // either of them never ends by itself.
    const QList<Node> tree = {
        test::graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("sys1")}, QStringLiteral("Plant")),
        test::graphNode(QStringLiteral("sys1"), NodeType::system, {QStringLiteral("sub1")}, QStringLiteral("Loop")),
        test::graphNode(QStringLiteral("sub1"), NodeType::subsystem, {QStringLiteral("sub2")}, QStringLiteral("A")),
        test::graphNode(QStringLiteral("sub2"), NodeType::subsystem, {QStringLiteral("sub1")}, QStringLiteral("B")),
    };
    openList(tree);
    activate(QStringLiteral("sub2"));
    const QList<Node> path = lastGraphCubit->state().breadcrumbs();
    // Four nodes allow a path of at most five entries here; the bound is about ending, while the
    // checks below look at repeats.
    EXPECT_LE(path.size(), tree.size() + 1);
    QStringList ids = crumbIds();
    EXPECT_EQ(ids.last(), QStringLiteral("sub2"));
    // removeDuplicates() returns how many entries it removed, so 0 means that no node appears
    // twice among the crumbs.
    EXPECT_EQ(ids.removeDuplicates(), 0);
    // sub1 is listed as a child of sub2 even though it can also lie above it. Opening it goes once
    // round the loop, and the list then shows sub2 in the same way.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("+subsystem"), QStringLiteral("sub1"), QStringLiteral("+item")}));
    tapOpen(QStringLiteral("sub1"));
    EXPECT_EQ(activeId(), QStringLiteral("sub1"));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("+subsystem"), QStringLiteral("sub2"), QStringLiteral("+item")}));
}

// Only the rows near the visible part exist; scrolling makes the others.
TEST_F(ListViewTest, ALongListMakesItsRowsAsTheyScrollIn) {
    QStringList children;
    QList<Node> tree;
    for (int i = 0; i < 60; ++i) {
        // The number is padded to two digits, giving sys00 to sys59.
        children << QStringLiteral("sys%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    tree.append(test::graphNode(QStringLiteral("main"), NodeType::main, children, QStringLiteral("Plant")));
    for (const QString& id : children) {
        tree.append(test::graphNode(id, NodeType::system, {}, QStringLiteral("System ") + id));
    }
    openList(tree, QSize(600, 500));
    activate(QStringLiteral("main"));
    EXPECT_NE(list()->tileFor(QStringLiteral("sys00")), nullptr);
    // tileFor() gives null for a node whose row has not been made, even though the node belongs to
    // this level.
    EXPECT_EQ(list()->tileFor(QStringLiteral("sys59")), nullptr);
    EXPECT_LT(list()->materializedEntries().size(), 60);
    // The height counts all 60 rows, made or not, so the scroll range is right from the start. It
    // is the top margin, one add button with its gap, then 60 rows with a gap after each.
    EXPECT_EQ(list()->contentHeight(), NodeListWidget::kTopMargin + NodeListWidget::kHeaderHeight +
                                           NodeListWidget::kGapHeight +
                                           60 * (ListNodeTileWidget::kHeight + NodeListWidget::kGapHeight));

    list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum());
    settle();
    ListNodeTileWidget* last = list()->tileFor(QStringLiteral("sys59"));
    ASSERT_NE(last, nullptr);
    // The tile's bottom edge is mapped into the viewport's coordinates; at the end of the scroll
    // range the last row must be fully in view.
    EXPECT_LE(last->mapTo(list()->viewport(), QPoint(0, last->height())).y(), list()->viewport()->height());
    // Rows that scroll out are dropped again, so a tile pointer must not be kept across a scroll.
    EXPECT_EQ(list()->tileFor(QStringLiteral("sys00")), nullptr);
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());

    // A new state at the same level keeps the scroll position.
    const int scrolled = list()->verticalScrollBar()->value();
    // Changing the filter brings a new state while main stays active, so the list has no reason to
    // go back to its start.
    lastGraphCubit->setFilterType(NodeType::part);
    settle();
    EXPECT_EQ(list()->verticalScrollBar()->value(), scrolled);
}

// Tab runs from the app bar through the header and the rows to the bottom bar.
TEST_F(ListViewTest, TabRunsFromTheTopBarThroughTheListToTheBottomBar) {
    openList(test::boilerHouse());
    activate(QStringLiteral("main"));
    QStringList stops;
    QWidget* start = screen()->body()->appBar()->closeButton();
    QWidget* widget = start;
    // Qt's focus chain is a ring, so the walk ends when it is back at the close button. The chain
    // also holds widgets that Tab skips, hence the tests for visible, enabled and tab focus; the
    // limit of 100 stops ends a walk that doesn't return to its start.
    do {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
            screen()->isAncestorOf(widget)) {
            stops << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != start && stops.size() < 100);
    // Each row gives three stops in a fixed order: details, open, more. The add button comes
    // before the rows of its type, as it does on screen.
    const QStringList expected{QStringLiteral("graphListCloseButton"),    QStringLiteral("pairedDevicesButton"),
                               QStringLiteral("listHeaderHome"),          QStringLiteral("listHeaderCrumb_main"),
                               QStringLiteral("createNodeButton_system"), QStringLiteral("listNodeDetails_sys1"),
                               QStringLiteral("listNodeOpen_sys1"),       QStringLiteral("listNodeMore_sys1"),
                               QStringLiteral("listNodeDetails_sys2"),    QStringLiteral("listNodeOpen_sys2"),
                               QStringLiteral("listNodeMore_sys2"),       QStringLiteral("graphSearchField"),
                               QStringLiteral("viewToggleButton")};
    EXPECT_EQ(stops, expected);
}

TEST_F(ListViewTest, RowsUseTheirTypesColoursAndNames) {
    openList(test::boilerHouse());
    activate(QStringLiteral("main"));
    ListNodeTileWidget* system = list()->tileFor(QStringLiteral("sys1"));
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->height(), ListNodeTileWidget::kHeight);
    EXPECT_EQ(system->leftSection()->width(), ListNodeLeftSectionWidget::kWidth);
    EXPECT_EQ(system->rightSection()->info()->label(), QStringLiteral("system 1"));
    EXPECT_EQ(system->rightSection()->info()->name(), QStringLiteral("Feed water"));
    EXPECT_EQ(system->rightSection()->moreButton()->size(), QSize(40, 40));
    EXPECT_EQ(system->rightSection()->moreButton()->accessibleName(),
              QStringLiteral("graphList.nodeOptions(name: Feed water)"));
    // The two sections and the options button each have a name of their own that includes the
    // node's name, so equal controls in different rows can be told apart.
    EXPECT_EQ(system->leftSection()->accessibleName(), QStringLiteral("graphList.nodeDetails(name: Feed water)"));
    EXPECT_EQ(system->rightSection()->accessibleName(), QStringLiteral("graphList.openNode(name: Feed water)"));
    // The rows sit 16 from the sides of the list.
    EXPECT_EQ(system->x(), NodeListWidget::kSideMargin);
    // Measured against the viewport and not the list, since a scroll bar can take room from the
    // rows. With a viewport 600 wide and margins of 16, a row is 568 wide.
    EXPECT_EQ(system->width(), list()->viewport()->width() - 2 * NodeListWidget::kSideMargin);
}

} // namespace
} // namespace tovrin
