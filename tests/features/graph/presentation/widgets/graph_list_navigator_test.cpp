/*
 * Drives the screen that shows a project's nodes as a graph or a list with simulated clicks and
 * keys, then checks its widgets, the router, the current project and the repository's call log.
 * The usual path is to set flags or repository behaviour, call open(), act, call settle() and only
 * then read the result. The repository, router, app context and last-created cubits come from the
 * fixture base and are shared by the helpers and test bodies. Anything that must affect the first
 * load or the first build has to be set before open().
 */
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/filter_switch.h"
#include "core/util/detach.h"
#include "features/graph/presentation/widgets/filter_button_widget.h"
#include "features/graph/presentation/widgets/filter_menu_anchor_button_component.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_filter_toggles_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/list_header_widget.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/list_screen.h"
#include "features/graph/presentation/widgets/node_list_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The accessors go through screen() on each call instead of caching widgets, so they stay usable
// after the view has switched. They dereference the screen without a check and are therefore valid
// only between open() and leaving it.
class GraphListNavigatorTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    NavigatorBody* body() const { return screen()->body(); }
    QString title() const { return body()->appBar()->projectName(); }
    bool isList() const { return body()->isListMode(); }

    // The same button serves both directions, so calling this twice ends in the starting view. It
    // settles before returning, so callers can read the new mode at once.
    void toggleView() {
        QTest::mouseClick(body()->bottomBar()->viewToggle(), Qt::LeftButton);
        settle();
    }

    // The user's "back" as the keyboard gives it, from inside the screen.
    void pressBack() {
        // What this does depends on the mode: in the list it returns to the graph, in the graph it
        // leaves the screen. After the second case body() must not be used again.
        QTest::keyClick(screen(), Qt::Key_Escape);
        settle();
    }
};

TEST_F(GraphListNavigatorTest, OpeningShowsTheRouteNameUntilTheTreeIsLoadedThenTheMainNodesName) {
    // Set before open(), because opening starts the load. Set later, the load could finish first
    // and the loading state would never be seen.
    stack.repository->holdLoads = true;
    open(test::boilerHouse(), QStringLiteral("Boiler house (old name)"));
    ASSERT_NE(screen(), nullptr);

    EXPECT_EQ(screen()->objectName(), QStringLiteral("graphListNavigator"));
    EXPECT_EQ(appContext->currentProjectId(), test::kGraphProject);
    // The whole log is compared, so a second load or any other recorded repository call during
    // opening fails here too.
    EXPECT_EQ(stack.repository->calls, QStringList{QStringLiteral("load ") + test::kGraphProject});
    EXPECT_EQ(title(), QStringLiteral("Boiler house (old name)"));
    // Nothing to show yet: no graph, no list.
    EXPECT_EQ(body()->content()->graphScreen(), nullptr);
    EXPECT_EQ(body()->content()->listScreen(), nullptr);
    EXPECT_NE(body()->bottomBar()->viewToggle(), nullptr);

    stack.repository->releaseLoads();
    settle();
    EXPECT_EQ(lastGraphCubit->state().status(), GraphStatus::fullyLoaded);
    EXPECT_EQ(title(), QStringLiteral("Boiler house"));
    ASSERT_NE(body()->content()->graphScreen(), nullptr);
    EXPECT_EQ(body()->content()->graphScreen()->graphView()->nodeItems().size(), 6);
    test::saveGrab(window.get(), QStringLiteral("graph_screen_graph_mode"));

    // A reload shows the route's name again until it is in, and keeps the content.
    detach(lastGraphCubit->loadNodes(test::kGraphProject), QStringLiteral("reload"));
    // holdLoads is not touched again, yet this second load also waits: after settling, the title
    // is still the route's name. It takes another releaseLoads() to finish it.
    settle();
    EXPECT_EQ(title(), QStringLiteral("Boiler house (old name)"));
    EXPECT_NE(body()->content()->graphScreen(), nullptr);
    stack.repository->releaseLoads();
    settle();
    EXPECT_EQ(title(), QStringLiteral("Boiler house"));
}

TEST_F(GraphListNavigatorTest, ATreeWithoutAMainNodeHasAnEmptyTitleAndAFailedLoadTheRouteName) {
    // The load succeeds here, so the route's name is no longer used even though no main node can
    // supply one. The fallback belongs to loading and failure, not to a missing main node.
    open({test::graphNode(QStringLiteral("sys"), NodeType::system)}, QStringLiteral("Route name"));
    EXPECT_EQ(title(), QString());

    // Set after open(), so the first load succeeds and only the reload fails. That also proves the
    // route's name replaces a title that was already empty.
    stack.repository->loadFailing = QStringLiteral("Unexpected error occurred");
    detach(lastGraphCubit->loadNodes(test::kGraphProject), QStringLiteral("reload"));
    settle();
    EXPECT_EQ(lastGraphCubit->state().status(), GraphStatus::error);
    EXPECT_EQ(title(), QStringLiteral("Route name"));
}

TEST_F(GraphListNavigatorTest, ClosingLeavesTheScreenClearsTheCurrentProjectAndClosesItsHolders) {
    open(test::boilerHouse());
    // Fixes the starting depth, so the 1 expected later means that exactly one page was left.
    ASSERT_EQ(router->depth(), 2);
    QTest::mouseClick(body()->appBar()->closeButton(), Qt::LeftButton);
    settle();
    // Pending deletions run before the checks, so whatever teardown happens on destruction is done
    // by then.
    test::flushDeletes();

    EXPECT_EQ(router->depth(), 1);
    EXPECT_EQ(appContext->currentProjectId(), std::nullopt);
    EXPECT_TRUE(lastGraphCubit->isClosed());
    EXPECT_TRUE(lastNavigatorCubit->isClosed());
    EXPECT_TRUE(lastCreateNodeCubit->isClosed());
}

// Back steps from the list to the graph, then off the screen.
TEST_F(GraphListNavigatorTest, TheToggleSwitchesTheViewAndBackReturnsFromTheListBeforeLeaving) {
    open(test::boilerHouse());
    EXPECT_FALSE(isList());
    EXPECT_NE(body()->bottomBar()->filterMenu(), nullptr);
    EXPECT_EQ(body()->listHeader(), nullptr);
    // Used only for the graph-mode checks. After the switch the button is fetched again through
    // body(), so the test does not depend on the bar keeping the same widget.
    FilterButtonWidget* toggle = body()->bottomBar()->viewToggle();
    EXPECT_EQ(toggle->objectName(), QStringLiteral("viewToggleButton"));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("graphList.showList")) << "named for what a press shows";
    EXPECT_EQ(toggle->iconAssetPath(), QStringLiteral("assets/icons/list_view.svg"));
    EXPECT_FALSE(toggle->isHighlighted());

    toggleView();
    ASSERT_TRUE(isList());
    // The filter menu and the list header exclude each other: each accessor returns null in the
    // other mode, so callers must know the mode before dereferencing.
    EXPECT_EQ(body()->bottomBar()->filterMenu(), nullptr);
    ASSERT_NE(body()->listHeader(), nullptr);
    EXPECT_EQ(body()->bottomBar()->viewToggle()->iconAssetPath(), QStringLiteral("assets/icons/graph_view.svg"));
    EXPECT_EQ(body()->bottomBar()->viewToggle()->accessibleName(), QStringLiteral("graphList.showGraph"));
    EXPECT_TRUE(body()->bottomBar()->viewToggle()->isHighlighted());
    // The top level: the main node alone, no add button; home and one chevron in the header.
    NodeListWidget* list = body()->content()->listScreen()->nodeList();
    // nodeIds is given nodes, not tiles, so a lambda called on the spot collects them in tile
    // order.
    EXPECT_EQ(test::nodeIds([&] {
                  QList<Node> shown;
                  for (ListNodeTileWidget* tile : list->tiles()) {
                      shown.append(tile->node());
                  }
                  return shown;
              }()),
              QStringList{QStringLiteral("main")});
    EXPECT_TRUE(list->createButtons().isEmpty());
    EXPECT_TRUE(body()->listHeader()->crumbs()->visibleTiles().isEmpty());
    EXPECT_EQ(body()->listHeader()->crumbs()->visibleChevrons().size(), 1);

    // Two taps return to the graph.
    toggleView();
    EXPECT_FALSE(isList());
    toggleView();
    ASSERT_TRUE(isList());

    // The first back is used up by the view switch: the depth stays 2 and the project stays
    // current. Only the second one, sent from the graph, takes the depth to 1 and clears the
    // project.
    pressBack();
    EXPECT_FALSE(isList());
    EXPECT_EQ(router->depth(), 2);
    EXPECT_EQ(appContext->currentProjectId(), test::kGraphProject);

    pressBack();
    test::flushDeletes();
    EXPECT_EQ(router->depth(), 1);
    EXPECT_EQ(appContext->currentProjectId(), std::nullopt);
}

// Every way back of the router reaches the screen's own step first.
TEST_F(GraphListNavigatorTest, TheMouseBackButtonAlsoStepsFromTheListToTheGraph) {
    open(test::boilerHouse());
    toggleView();
    ASSERT_TRUE(isList());
    // Sent to a widget nested inside the screen, not to the screen itself, so the press has to be
    // handled from wherever the pointer is.
    QTest::mouseClick(body()->content(), Qt::BackButton);
    settle();
    EXPECT_FALSE(isList());
    EXPECT_EQ(router->depth(), 2);
}

TEST_F(GraphListNavigatorTest, AFailedNodeChangeShowsAnErrorToastWithItsMessage) {
    // The create call logged below ends with the owner's id, so the user has to be loaded before
    // the node is made.
    test::loadOwner(*user);
    open(test::boilerHouse());
    toggleView();
    // Set once the screen is open, so the tree is there and the failure hits the create call.
    stack.repository->failing = QStringLiteral("The disk is full");

    // The list's top level has no add button, so the sheet is opened through the interactor. The
    // dereference needs the main node in the state, which the finished load provides.
    screen()->interactor()->openCreateBottomSheet(screen(), NodeType::system,
                                                  *lastGraphCubit->state().nodes().value(QStringLiteral("main")));
    settle();
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(QStringLiteral("Steam"));
    sheet->submit();
    settle();

    // The call is logged although it fails, which shows that the error came from the repository
    // and not from a check before it. The text also pins the title, type, parent and owner.
    EXPECT_TRUE(stack.repository->calls.contains(QStringLiteral("create 01hcopy0000000000000000001 \"Steam\" system "
                                                                "under main by ") +
                                                 test::kGraphOwner));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->type(), ToastType::error);
    EXPECT_EQ(toast()->title(), QStringLiteral("error"));
    EXPECT_EQ(toast()->message(), QStringLiteral("The disk is full"));
    // No reload after a failure.
    EXPECT_EQ(stack.repository->calls.count(QStringLiteral("load ") + test::kGraphProject), 1);
}

TEST_F(GraphListNavigatorTest, TheFilterMenuSwitchesTypesOffAndOnAndHighlightsItsButton) {
    open(test::boilerHouse());
    FilterMenuAnchorButtonComponent* anchor = body()->bottomBar()->filterMenu();
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->button()->accessibleName(), QStringLiteral("Filter nodes"));
    EXPECT_FALSE(anchor->button()->isHighlighted());

    QTest::mouseClick(anchor->button(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(anchor->isMenuOpen());
    // Reads the switches afresh on each call, in row order. It goes through the open menu, so
    // isMenuOpen() is asserted before each use.
    const auto states = [&] {
        QList<bool> on;
        for (FilterToggleWidget* row : anchor->menu()->rows()) {
            on.append(row->filterSwitch()->value());
        }
        return on;
    };
    EXPECT_EQ(states(), (QList<bool>{true, true, true, true}));
    test::saveGrab(window.get(), QStringLiteral("graph_screen_filter_menu"));

    // One click and its expected outcome: row is the switch to click, and the other values are
    // what must hold afterwards.
    struct Step {
        const char* name;
        NodeType row;
        NodeType filter;
        QList<bool> switches;
        bool highlighted;
    };
    // The steps build on each other, so their order matters. From all on, switching item off moves
    // the filter to subsystem and takes part down with it, leaving true, true, false, false.
    // Switching part on brings both back, and the highlight goes because nothing is hidden.
    // Switching system off leaves only main, with all four switches off.
    const QList<Step> steps = {
        {"item off", NodeType::item, NodeType::subsystem, {true, true, false, false}, true},
        {"part on", NodeType::part, NodeType::part, {true, true, true, true}, false},
        {"system off", NodeType::system, NodeType::main, {false, false, false, false}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        FilterSwitch* target = find<FilterSwitch>(GraphSemanticsIds::filterSwitch(step.row));
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        settle();
        EXPECT_EQ(lastGraphCubit->state().filterType(), step.filter);
        // The menu must survive each click, since the next step clicks in it again.
        ASSERT_TRUE(anchor->isMenuOpen());
        EXPECT_EQ(states(), step.switches);
        EXPECT_EQ(anchor->button()->isHighlighted(), step.highlighted);
    }

    // The header's x closes the menu.
    QTest::mouseClick(anchor->menu()->closeButton(), Qt::LeftButton);
    settle();
    test::flushDeletes();
    EXPECT_FALSE(anchor->isMenuOpen());
}

TEST_F(GraphListNavigatorTest, WithSyncOnTheDevicesButtonOpensTheSyncedDevicesPage) {
    // Awaited before open(), so the app bar is built with the flag already in effect.
    test::await(featureFlags->setEnabled(Feature::sync, true));
    open(test::boilerHouse());
    SvgIconButton* devices = body()->appBar()->pairedDevicesButton();
    ASSERT_NE(devices, nullptr);
    QTest::mouseClick(devices, Qt::LeftButton);
    settle();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/synced-devices"));
}

TEST_F(GraphListNavigatorTest, WithSyncOffThereIsNoDevicesButton) {
    // Switched off explicitly, so the test does not rest on the flag's default.
    test::await(featureFlags->setEnabled(Feature::sync, false));
    open(test::boilerHouse());
    EXPECT_EQ(body()->appBar()->pairedDevicesButton(), nullptr);
}

// The accessible tree is checked in three states, because some controls exist only in one of them:
// the graph, the graph with its filter menu open, and the list. An empty result means that no
// control lacks a name.
TEST_F(GraphListNavigatorTest, EveryControlHasAName) {
    open(test::boilerHouse());
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());
    QTest::mouseClick(body()->bottomBar()->filterMenu()->button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());
    // Has to come before the switch to the list, where filterMenu() returns null.
    body()->bottomBar()->filterMenu()->closeMenu();
    settle();

    toggleView();
    // At the top level the list has one tile and no crumbs, so checking it there would cover few
    // controls.
    screen()->navigationService()->activateNode(QStringLiteral("item1"));
    settle();
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(window.get())), QStringList());
}

} // namespace
} // namespace tovrin
