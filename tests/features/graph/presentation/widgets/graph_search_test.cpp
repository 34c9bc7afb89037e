/*
 * Tests a project screen's search from keystroke to chosen hit, using real widgets, a fake search
 * and a scheduler whose time moves only when it is advanced. A typed query waits out kSearchDelay,
 * then one search fills the state. The overlay shows once there are hits or an error and the focus
 * flag, which trails the real focus by kSearchFocusDelay, is set. openScreen() has to run before
 * the other helpers, because it stores the screen and the search cubit they read. The tests step
 * time in exact amounts to look just before and just after a deadline. The last test needs no
 * screen and checks how a hit's subtitle is built.
 */
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "features/graph/presentation/state/graph_search_focus_node.h"
#include "features/graph/presentation/state/graph_search_focused_flag.h"
#include "features/graph/presentation/state/graph_search_text_holder.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/search_item_presentation.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "support/accessibility_tree.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Builds a hit on the node itself, so entityId stays empty. The type may be nullopt too; the fade
// test uses that to get a grey tile.
SearchItem nodeHit(const QString& nodeId, const QString& text, std::optional<NodeType> type,
                   const QStringList& breadcrumbs) {
    return SearchItem{text, SearchItemType::node, type, nodeId, breadcrumbs, std::nullopt};
}

// Builds a hit on something that belongs to a node: nodeId names the owner and entityId the thing
// found. The node type stays nullopt, so such a row shows the icon of its kind instead of a type
// colour.
SearchItem detailHit(SearchItemType kind, const QString& nodeId, const QString& text, const QString& entityId,
                     const QStringList& breadcrumbs) {
    return SearchItem{text, kind, std::nullopt, nodeId, breadcrumbs, entityId};
}

// The names from the root of boilerHouse() down to the part "Seal". mid(0, 4) drops the last name
// and so gives the path of "Pump A".
const QStringList kSealPath{QStringLiteral("Boiler house"), QStringLiteral("Feed water"), QStringLiteral("Pumps"),
                            QStringLiteral("Pump A"), QStringLiteral("Seal")};

// The fixture base gives each test its own router, window, scheduler and fakes. Members declared
// here are destroyed before that base runs its teardown, so the reference to the cubit is dropped
// while the screen may still exist.
class GraphSearchTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    // The project screen, also while a page pushed from it covers it.
    GraphListNavigator* navigator() const { return m_navigator.data(); }
    // These accessors ask the screen again on each call. Switching to the list view makes the
    // bottom bar anew, so a field pointer kept from before the switch would no longer be the field
    // on screen.
    NavigatorBody* body() const { return navigator()->body(); }
    GraphSearchFieldWidget* field() const { return body()->bottomBar()->searchField(); }
    GraphSearchOverlayComponent* overlay() const { return body()->searchOverlay(); }
    SearchState searchState() const { return lastSearchCubit->state(); }

    // Opens the screen and keeps its search holder.
    void openScreen() {
        open(test::boilerHouse());
        ASSERT_NE(screen(), nullptr);
        // Stored because screen() looks at the router's top page and gives null as soon as a
        // details page lies over this one.
        m_navigator = screen();
        lastSearchCubit = screen()->interactor()->stateService()->searchCubit();
    }

    // Moves virtual time on without the fixture's settle, which would run every pause at once.
    void advance(std::chrono::milliseconds by) {
        // The first drain delivers waiting events, so timers they start are on the scheduler
        // before it moves. The second delivers what the fired timers have queued.
        test::drainEventLoop();
        scheduler->advance(by);
        test::drainEventLoop();
    }

    void focusField() {
        // A widget's hasFocus() is true only in the active window, so the window is activated
        // first. No virtual time passes here, so a flag that was off is still off when this
        // returns.
        window->activateWindow();
        field()->setFocus(Qt::MouseFocusReason);
        test::drainEventLoop();
        ASSERT_TRUE(field()->hasFocus());
    }

    // Focuses the field, types the query, lets the pause end and the panel's flag follow the focus.
    void search(const QString& query) {
        focusField();
        // With the old text selected, the typed query replaces what an earlier search left instead
        // of being added to it.
        field()->selectAll();
        QTest::keyClicks(field(), query);
        // Three steps rather than one sum: each one drains the event loop, so what a step brings
        // about, such as hits arriving, is in place before the next step's time runs.
        advance(GraphActionsInteractor::kSearchDelay);
        advance(GraphListNavigator::kSearchFocusDelay);
        advance(GraphSearchOverlayComponent::kFadeDuration);
    }

    QStringList tileTexts() const {
        QStringList texts;
        for (SearchItemTileWidget* tile : overlay()->tiles()) {
            texts << tile->title() + QStringLiteral(" | ") + tile->subtitle();
        }
        return texts;
    }

    // Clicks a hit as the user does: the press lands in the panel, the release taps the row.
    void tapHit(int index) {
        QList<SearchItemTileWidget*> tiles = overlay()->tiles();
        // An index past the end stops the helper here, before the list is read out of range.
        ASSERT_LT(index, tiles.size());
        QTest::mousePress(tiles[index], Qt::LeftButton);
        // The press is inside what counts as the field: the focus stays with the search.
        EXPECT_TRUE(navigator()->searchFocusNode()->hasFocus());
        QTest::mouseRelease(tiles[index], Qt::LeftButton);
        test::drainEventLoop();
    }

    // Copies the route data out of the router's current match, so a test can go on reading it
    // after the page is popped. The result is empty when there is no match, when another route is
    // on top, or when the extra data has another type.
    std::optional<NodeInfoRouteData> pushedNodeInfo() const {
        const std::optional<RouteMatch> match = router->currentMatch();
        if (!match || match->name != QLatin1String(RouteNames::nodeInfo)) {
            return std::nullopt;
        }
        const NodeInfoRouteData* data = match->extraAs<NodeInfoRouteData>();
        return data != nullptr ? std::optional<NodeInfoRouteData>(*data) : std::nullopt;
    }

    // Set by openScreen() and null before it, so searchState() must not be called earlier.
    std::shared_ptr<SearchCubit> lastSearchCubit;

private:
    // The test does not own the screen. A QPointer turns null by itself when the closed screen is
    // deleted, where a raw pointer would dangle.
    QPointer<GraphListNavigator> m_navigator;
};

// "Pum" starts a pause at 0 ms and the "p" at 300 ms starts it over. The next step ends 1 ms
// before the second pause does, which is already past the end of the first one, so a surviving
// first pause would show as a search for "Pum". This needs kSearchDelay to be longer than 300 ms.
TEST_F(GraphSearchTest, ALetterTypedWithinThePauseRunsOneSearchForTheLongerQuery) {
    openScreen();
    focusField();
    QTest::keyClicks(field(), QStringLiteral("Pum"));
    advance(300ms);
    QTest::keyClicks(field(), QStringLiteral("p"));
    advance(GraphActionsInteractor::kSearchDelay - 1ms);
    EXPECT_TRUE(stack.search->calls.isEmpty());
    EXPECT_TRUE(searchState().is<SearchInitial>());

    advance(1ms);
    // A recorded call is the project id, a space and the query. Comparing the whole list therefore
    // checks the text and the number of searches together.
    EXPECT_EQ(stack.search->calls, QStringList{test::kGraphProject + QStringLiteral(" Pump")});
    EXPECT_TRUE(searchState().is<SearchLoaded>());
    // Five idle seconds give a late second search the time to show up.
    advance(5s);
    EXPECT_EQ(stack.search->calls.size(), 1);

    // The text lives with the screen: the bar made again for the list view shows it.
    EXPECT_EQ(navigator()->searchTextHolder()->text(), QStringLiteral("Pump"));
    navigator()->navigationService()->switchView();
    test::drainEventLoop();
    EXPECT_EQ(field()->text(), QStringLiteral("Pump"));
    // The panel stays on top of the parts made for the list view.
    EXPECT_EQ(body()->children().last(), overlay());
    EXPECT_EQ(field()->accessibleName(), QStringLiteral("search"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("search"));
}

// A table of cases, each on a screen of its own. The rows vary one condition at a time: the focus,
// the presence of hits, an answer that is still held back, and an error in place of hits.
TEST_F(GraphSearchTest, ThePanelShowsOnlyWhileFocusedWithHitsOrAnError) {
    const QList<SearchItem> hits{
        nodeHit(QStringLiteral("item1"), QStringLiteral("Pump A"), NodeType::item, kSealPath.mid(0, 4)),
        detailHit(SearchItemType::remark, QStringLiteral("part1"), QStringLiteral("Pump seal leaks"),
                  QStringLiteral("remark-1"), kSealPath),
        detailHit(SearchItemType::performanceValue, QStringLiteral("gone"), QStringLiteral("pump 4 bar"),
                  QStringLiteral("param-1"), {}),
    };
    // failing is the message the fake search fails with, and nullopt lets it answer with results.
    // holdSearch keeps the answer back until releaseSearches(), so the state stays at loading
    // while the panel is examined.
    struct Case {
        const char* name;
        QList<SearchItem> results;
        std::optional<QString> failing;
        bool holdSearch;
        bool focused;
        bool shown;
    };
    const QList<Case> cases = {
        {"hits, focused", hits, std::nullopt, false, true, true},
        {"hits, not focused", hits, std::nullopt, false, false, false},
        {"no hits", {}, std::nullopt, false, true, false},
        {"still loading", hits, std::nullopt, true, true, false},
        {"error", {}, QStringLiteral("Unexpected error occurred"), false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so the router, window and scheduler of one case are gone before
        // the next begins. The fixture the test class inherits is never opened in this test.
        test::GraphScreenFixture screenFixture;
        screenFixture.stack.search->results = c.results;
        screenFixture.stack.search->failing = c.failing;
        screenFixture.stack.search->holdSearches = c.holdSearch;
        // The local name hides the accessor navigator() of the test class, which would return the
        // screen that this test never opened.
        GraphListNavigator* navigator = screenFixture.open(test::boilerHouse());
        ASSERT_NE(navigator, nullptr);
        GraphSearchFieldWidget* searchField = navigator->body()->bottomBar()->searchField();
        GraphSearchOverlayComponent* panel = navigator->body()->searchOverlay();
        screenFixture.window->activateWindow();
        searchField->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(searchField, QStringLiteral("pump"));
        // The letters went in while the field had the focus, so the search runs in this case as
        // well. Only the focus is missing when the panel decides whether to show.
        if (!c.focused) {
            searchField->clearFocus();
        }
        // settle() moves a whole virtual second, which covers the search pause, the flag's delay
        // and the fade. The opacity checked below is therefore already at its end value.
        screenFixture.settle();
        // A held search is let go once the panel has been looked at.
        const auto releaseHeld = qScopeGuard([&] { screenFixture.stack.search->releaseSearches(); });

        // Both values agree here because no fade is running. The fade test below looks at the time
        // between, when they differ.
        EXPECT_EQ(panel->isVisible(), c.shown);
        EXPECT_EQ(panel->isShowing(), c.shown);
        if (!c.shown) {
            continue;
        }
        EXPECT_DOUBLE_EQ(panel->opacity(), 1.0);
        // The error takes the place of the rows, so this case checks the label, expects no tiles
        // and skips the checks on hits.
        if (c.failing) {
            ASSERT_NE(panel->errorLabel(), nullptr);
            EXPECT_EQ(panel->errorLabel()->text(), QStringLiteral("Unexpected error occurred"));
            EXPECT_EQ(panel->errorLabel()->font().pixelSize(), 14);
            EXPECT_EQ(panel->errorLabel()->font().weight(), QFont::Medium);
            EXPECT_EQ(panel->errorLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF4B5565));
            EXPECT_EQ(panel->errorLabel()->margin(), 16);
            test::saveGrab(screenFixture.window.get(), QStringLiteral("graph_search_error"));
            EXPECT_TRUE(panel->tiles().isEmpty());
            continue;
        }
        QStringList texts;
        for (SearchItemTileWidget* tile : panel->tiles()) {
            texts << tile->title() + QStringLiteral(" | ") + tile->subtitle();
        }
        // A hit without a path shows its kind's name (the key in the tests' catalogue).
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Pump A | Boiler house / Feed water / Pumps / Pump A"),
                                      QStringLiteral("Pump seal leaks | Boiler house / Feed water / Pumps / Pump A / "
                                                     "Seal"),
                                      QStringLiteral("pump 4 bar | performance")}));
        const QList<SearchItemTileWidget*> tiles = panel->tiles();
        // For assistive technology the title and the path are joined with a comma. The bar in the
        // texts compared above is put in by the test itself.
        EXPECT_EQ(tiles[0]->accessibleName(), QStringLiteral("Pump A, Boiler house / Feed water / Pumps / Pump A"));
        // A node hit shows its type's colour in an 18-pixel square inside a margin of 3; the others their
        // kind's icon at 24 pixels.
        EXPECT_EQ(tiles[0]->icon()->size(), QSize(24, 24));
        EXPECT_EQ(tiles[0]->icon()->property("fillColor").value<QColor>(), QColor::fromRgba(0xFF84AB54));
        // The cast gives null for a widget of another class, so the assertion comes before the
        // icon's asset is read.
        auto* remarkIcon = qobject_cast<CIcon*>(tiles[1]->icon());
        ASSERT_NE(remarkIcon, nullptr);
        EXPECT_EQ(remarkIcon->assetPath(), QStringLiteral("assets/icons/edit-01.svg"));
        EXPECT_EQ(remarkIcon->iconSize(), 24);
        EXPECT_EQ(remarkIcon->tint(), QColor::fromRgba(0xFF0B1031));
        EXPECT_EQ(qobject_cast<CIcon*>(tiles[2]->icon())->assetPath(), QStringLiteral("assets/icons/dataflow-01.svg"));
        // The panel stands 16 from the sides and 50 above the bottom, on the search field's top edge.
        const QRect card = panel->cardRect().translated(panel->pos());
        EXPECT_EQ(card.left(), 16);
        // QRect::right() is the last column inside the rectangle, hence the extra 1. In a body
        // 1000 wide the card must end at column 983: 1000 - 1 - 983 = 16.
        EXPECT_EQ(navigator->body()->width() - 1 - card.right(), 16);
        // bottom() is likewise the last row inside, so bottom() + 1 is the first row below the
        // card. In a body 720 high that is row 670, and 720 - 670 = 50.
        EXPECT_EQ(navigator->body()->height() - (card.bottom() + 1), 50);
        // The field's top is mapped into the body's coordinates, the same ones the card was moved
        // into, so the two edges can be compared. They must meet with neither gap nor overlap.
        EXPECT_EQ(searchField->mapTo(navigator->body(), QPoint(0, 0)).y(), card.bottom() + 1);
        // A white card behind the rows, whatever the window's colour.
        const QImage drawn = panel->grab().toImage();
        // grab() draws the panel alone, so the sample point is in the panel's own coordinates and
        // cardRect() is used without the translation made above.
        EXPECT_EQ(drawn.pixelColor(panel->cardRect().right() - 10, panel->cardRect().top() + 4), QColor(Qt::white));
        test::saveGrab(screenFixture.window.get(), QStringLiteral("graph_search_panel"));
        EXPECT_EQ(test::unnamedControls(test::accessibleTree(screenFixture.window.get())), QStringList());
    }
}

// Fifty rows need more room than kMaxHeight allows, so the card stops at the limit and the scroll
// bar appears.
TEST_F(GraphSearchTest, ThePanelFadesOverTwoHundredMillisecondsAndStopsAtItsMaximumHeight) {
    QList<SearchItem> many;
    for (int i = 0; i < 50; ++i) {
        many << nodeHit(QStringLiteral("n%1").arg(i), QStringLiteral("Pump %1").arg(i), std::nullopt,
                        {QStringLiteral("Boiler house")});
    }
    stack.search->results = many;
    openScreen();
    focusField();
    // The flag is allowed to settle before anything is typed. The hits are then the last condition
    // to be met, and the fade starts at a known moment, the end of the search pause.
    advance(GraphListNavigator::kSearchFocusDelay);
    ASSERT_TRUE(navigator()->searchFocusedFlag()->value());
    // Focused, but nothing found yet.
    EXPECT_FALSE(overlay()->isVisible());
    QTest::keyClicks(field(), QStringLiteral("pump"));
    advance(GraphActionsInteractor::kSearchDelay - 1ms);
    EXPECT_FALSE(overlay()->isVisible());
    advance(1ms);
    ASSERT_TRUE(overlay()->isVisible());
    // The widget becomes visible at the start of the fade, still fully transparent, so visibility
    // alone does not mean the user can see it.
    EXPECT_DOUBLE_EQ(overlay()->opacity(), 0.0);
    // Halfway through the 200 ms fade. The test only asks for a value strictly between 0 and 1,
    // which leaves the easing curve free.
    advance(100ms);
    EXPECT_GT(overlay()->opacity(), 0.0);
    EXPECT_LT(overlay()->opacity(), 1.0);
    advance(100ms);
    EXPECT_DOUBLE_EQ(overlay()->opacity(), 1.0);

    EXPECT_EQ(overlay()->cardRect().height(), GraphSearchOverlayComponent::kMaxHeight);
    EXPECT_EQ(overlay()->tiles().size(), 50);
    QScrollBar* bar = overlay()->scrollArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 4);
    // A tile without a node type is grey.
    EXPECT_EQ(overlay()->tiles()[0]->icon()->property("fillColor").value<QColor>(), QColor::fromRgba(0xFF4B5565));

    // Escape takes the focus away; the panel goes a moment later and keeps its hits while it fades.
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(field()->hasFocus());
    // The two pages are home and the project screen. The depth is unchanged, so Escape ended the
    // search without also closing the screen.
    EXPECT_EQ(router->depth(), 2);
    advance(GraphListNavigator::kSearchFocusDelay);
    // Here the two values part: isShowing() tells where the fade is heading, isVisible() whether
    // the widget is still on the screen.
    EXPECT_FALSE(overlay()->isShowing());
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->tiles().size(), 50);
    advance(GraphSearchOverlayComponent::kFadeDuration);
    EXPECT_FALSE(overlay()->isVisible());

    // Back in the field: shown again without a new search. Enter finishes the input.
    focusField();
    advance(GraphListNavigator::kSearchFocusDelay + GraphSearchOverlayComponent::kFadeDuration);
    EXPECT_TRUE(overlay()->isVisible());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(field()->hasFocus());
    // The one call comes from the typing at the start. Neither coming back to the field nor
    // pressing Enter searches again.
    EXPECT_EQ(stack.search->calls.size(), 1);
}

TEST_F(GraphSearchTest, APressOutsideTheFieldAndThePanelTakesTheFocusAway) {
    stack.search->results = {nodeHit(QStringLiteral("sys1"), QStringLiteral("Feed water"), NodeType::system, {})};
    openScreen();
    search(QStringLiteral("feed"));
    ASSERT_TRUE(overlay()->isVisible());
    // The border follows the focus: this dark colour while the search has it, the lighter one
    // checked below after the press outside.
    EXPECT_EQ(field()->borderColor(), QColor::fromRgba(0xFF0B1031));

    // Inside the panel (its card, not a row) the focus stays.
    QTest::mousePress(overlay()->scrollArea()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    // The focus node covers the field and the panel together, so it is asked here and not the
    // field alone.
    EXPECT_TRUE(navigator()->searchFocusNode()->hasFocus());
    QTest::mouseRelease(overlay()->scrollArea()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));

    // The graph stands for the area outside the search. After a press there both the field's own
    // focus and the shared focus node must have let go.
    QWidget* graphArea = body()->content()->graphScreen()->graphView()->viewport();
    QTest::mouseClick(graphArea, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(field()->hasFocus());
    EXPECT_FALSE(navigator()->searchFocusNode()->hasFocus());
    EXPECT_EQ(field()->borderColor(), QColor::fromRgba(0xFFC0C6D1));
    advance(GraphListNavigator::kSearchFocusDelay + GraphSearchOverlayComponent::kFadeDuration);
    EXPECT_FALSE(overlay()->isVisible());
}

// The keyboard reaches the hits from the field and leaves them with Escape, without leaving the screen.
TEST_F(GraphSearchTest, TheDownArrowTakesTheKeyboardToTheHitsAndEscapeLeavesTheSearch) {
    // Two hits, so the test can tell that the Down arrow lands on the first row and not just on
    // some row.
    stack.search->results = {nodeHit(QStringLiteral("sys1"), QStringLiteral("Feed water"), NodeType::system, {}),
                             nodeHit(QStringLiteral("sys2"), QStringLiteral("Heating"), NodeType::system, {})};
    openScreen();
    search(QStringLiteral("e"));
    ASSERT_EQ(overlay()->tiles().size(), 2);

    QTest::keyClick(field(), Qt::Key_Down);
    test::drainEventLoop();
    SearchItemTileWidget* first = overlay()->tiles().first();
    EXPECT_TRUE(first->hasFocus());
    // The keyboard is on a row now and no longer in the field, yet the node still counts this as
    // search focus. Without that the flag would drop after kSearchFocusDelay and the panel would
    // fade away while the user moves through it.
    EXPECT_TRUE(navigator()->searchFocusNode()->hasFocus());
    advance(GraphListNavigator::kSearchFocusDelay);
    EXPECT_TRUE(overlay()->isShowing());

    QTest::keyClick(first, Qt::Key_Escape);
    test::drainEventLoop();
    EXPECT_FALSE(first->hasFocus());
    EXPECT_FALSE(navigator()->searchFocusNode()->hasFocus());
    EXPECT_EQ(router->depth(), 2);
    advance(GraphListNavigator::kSearchFocusDelay);
    EXPECT_FALSE(overlay()->isShowing());

    // Enter on a hit picks it.
    search(QStringLiteral("e"));
    QTest::keyClick(field(), Qt::Key_Down);
    QTest::keyClick(overlay()->tiles().first(), Qt::Key_Return);
    test::drainEventLoop();
    // The keyboard has the same result as a tap: the node of the first row becomes active and the
    // field is emptied.
    EXPECT_EQ(lastGraphCubit->state().activeNodeId(), std::optional<QString>(QStringLiteral("sys1")));
    EXPECT_EQ(field()->text(), QString());
}

// Each kind of hit leads to its node and, but for a node hit, to the node's details at its page.
TEST_F(GraphSearchTest, TappingAHitActivatesItsNodeAndOpensItsDetailsAtTheKindsPage) {
    // tab is empty for a node hit, which activates its node and pushes no page. highlight is the
    // text the details page is given to mark, or nullopt.
    struct Case {
        SearchItem hit;
        std::optional<NodeInfoTab> tab;
        std::optional<QString> highlight;
    };
    const QString seal = QStringLiteral("part1");
    // One case for each of the eight kinds. Four detail kinds open the nameplate page, the two
    // performance kinds share a page, and the event alone carries a highlight, "pump" without the
    // "#" of its text.
    const QList<Case> cases = {
        {nodeHit(QStringLiteral("item1"), QStringLiteral("Pump A"), NodeType::item, kSealPath.mid(0, 4)), std::nullopt,
         std::nullopt},
        {detailHit(SearchItemType::event, seal, QStringLiteral("#pump"), QStringLiteral("event-1"), kSealPath),
         NodeInfoTab::events, QStringLiteral("pump")},
        {detailHit(SearchItemType::generalData, seal, QStringLiteral("pump size"), QStringLiteral("gd-1"), kSealPath),
         NodeInfoTab::nameplate, std::nullopt},
        {detailHit(SearchItemType::maintenanceData, seal, QStringLiteral("pump oil"), QStringLiteral("md-1"),
                   kSealPath),
         NodeInfoTab::nameplate, std::nullopt},
        {detailHit(SearchItemType::remark, seal, QStringLiteral("pump leaks"), QStringLiteral("remark-1"), kSealPath),
         NodeInfoTab::nameplate, std::nullopt},
        {detailHit(SearchItemType::mediaData, seal, QStringLiteral("pump.jpg"), QStringLiteral("media-1"), kSealPath),
         NodeInfoTab::nameplate, std::nullopt},
        {detailHit(SearchItemType::performanceData, seal, QStringLiteral("pump flow"), QStringLiteral("param-1"),
                   kSealPath),
         NodeInfoTab::performance, std::nullopt},
        {detailHit(SearchItemType::performanceValue, seal, QStringLiteral("pump 4 bar"), QStringLiteral("param-2"),
                   kSealPath),
         NodeInfoTab::performance, std::nullopt},
    };
    // One screen serves all cases, so each round has to leave the search idle, the list of calls
    // empty and the project screen on top for the next.
    openScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(searchItemTypeName(c.hit.type).toStdString());
        stack.search->results = {c.hit};
        // Seven of the cases lead to "part1". Moving the activation away first keeps the check
        // after the tap from passing on the node the previous case left active.
        navigator()->navigationService()->activateNode(QString());
        search(QStringLiteral("pump"));
        ASSERT_EQ(overlay()->tiles().size(), 1);

        tapHit(0);
        EXPECT_EQ(lastGraphCubit->state().activeNodeId(), std::optional<QString>(c.hit.nodeId));
        if (!c.tab) {
            // Home and the project screen: a node hit adds no page.
            EXPECT_EQ(router->depth(), 2);
        } else {
            const std::optional<NodeInfoRouteData> pushed = pushedNodeInfo();
            ASSERT_TRUE(pushed.has_value());
            EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + c.hit.nodeId);
            EXPECT_EQ(pushed->node.id().value(), c.hit.nodeId);
            EXPECT_EQ(pushed->initialTab, c.tab);
            // This is the id of the thing found, "event-1" for the event, and not the id of the
            // node that owns it.
            EXPECT_EQ(pushed->focusEntityId, c.hit.entityId);
            EXPECT_EQ(pushed->highlightQuery, c.highlight);
            EXPECT_FALSE(pushed->isCut);
        }
        // The search is over: the field is empty, the holder cleared and the focus gone.
        EXPECT_EQ(field()->text(), QString());
        EXPECT_EQ(navigator()->searchTextHolder()->text(), QString());
        EXPECT_TRUE(searchState().is<SearchInitial>());
        EXPECT_FALSE(navigator()->searchFocusNode()->hasFocus());
        // A whole second lets timers left over from the tap run out. The panel must stay away, and
        // emptying the field must not have started a search of its own.
        advance(1s);
        EXPECT_FALSE(overlay()->isVisible());
        EXPECT_EQ(stack.search->calls.size(), 1);
        // Emptied so that the next round's count of 1 covers that round alone.
        stack.search->calls.clear();
        // Only a case with a tab pushed a details page. Popping after a node hit would take the
        // project screen itself away.
        if (c.tab) {
            router->pop();
            settle();
        }
    }
}

TEST_F(GraphSearchTest, TappingAHitGlidesTheGraphToItsNode) {
    openScreen();
    const std::shared_ptr<NodeViewKey> key = NodeKeyManager::instance().keyFor(QStringLiteral("part1"));
    ASSERT_NE(key, nullptr);
    // The centre is in graph coordinates, which the view's movement does not change, so it can be
    // read before the tap and mapped through the later transform.
    const std::optional<QPointF> centre = lastViewController->getNodeCenterInGraph(*key);
    ASSERT_TRUE(centre.has_value());
    stack.search->results = {detailHit(SearchItemType::remark, QStringLiteral("part1"), QStringLiteral("seal leaks"),
                                       QStringLiteral("remark-1"), kSealPath)};
    search(QStringLiteral("leak"));
    // Read after the search has run, so a difference later on comes from the tap and not from
    // typing.
    const ViewTransform before = lastViewController->transform();
    tapHit(0);
    // tapHit() moves no time, so the glide has yet to run; this step takes it to its end.
    advance(GraphViewController::kAnimationDuration);

    const QSizeF viewport = *lastViewController->viewportSize();
    const ViewTransform after = lastViewController->transform();
    EXPECT_NE(after, before);
    EXPECT_DOUBLE_EQ(after.scale, 1.0);
    // At the end the node's centre must map to the middle of the viewport: in one 1000 by 600 that
    // is (500, 300). The tolerance allows for floating-point rounding.
    EXPECT_NEAR(after.map(*centre).x(), viewport.width() / 2, 1e-6);
    EXPECT_NEAR(after.map(*centre).y(), viewport.height() / 2, 1e-6);
    // The details page is pushed as well, so the graph has moved underneath it and is in place
    // when the user comes back.
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/part1"));
}

TEST_F(GraphSearchTest, TheFlagFollowsTheFocusAMomentLaterAndNotAfterTheScreenClosed) {
    openScreen();
    // Shared ownership keeps the flag readable after the screen that handed it out is deleted.
    const std::shared_ptr<GraphSearchFocusedFlag> flag = navigator()->searchFocusedFlag();
    focusField();
    EXPECT_TRUE(navigator()->searchFocusNode()->hasFocus());
    // The flag takes over the focus only at the deadline: still false 1 ms before it, true once
    // that last millisecond has passed.
    advance(GraphListNavigator::kSearchFocusDelay - 1ms);
    EXPECT_FALSE(flag->value());
    advance(1ms);
    EXPECT_TRUE(flag->value());

    field()->clearFocus();
    advance(GraphListNavigator::kSearchFocusDelay);
    EXPECT_FALSE(flag->value());

    // A focus change, then the screen goes at once: the copy due later never reaches the flag.
    test::LogCapture log;
    focusField();
    QTest::mouseClick(body()->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    // Runs the deferred deletes, so the screen is really destroyed here and not merely taken off
    // the router.
    test::flushDeletes();
    ASSERT_EQ(router->depth(), 1);
    EXPECT_TRUE(flag->isDisposed());
    // A second is well past kSearchFocusDelay. A copy that was still alive would write to the
    // disposed flag in this step and show as a value of true or as the log message searched for
    // below.
    advance(1s);
    EXPECT_FALSE(flag->value());
    EXPECT_TRUE(log.withMessage(QStringLiteral("Flag set after dispose")).isEmpty());
    EXPECT_EQ(appContext->currentProjectId(), std::nullopt);
}

TEST_F(GraphSearchTest, ASearchPauseEndingAfterTheScreenClosedSearchesNothing) {
    openScreen();
    focusField();
    QTest::keyClicks(field(), QStringLiteral("pump"));
    // This reference outlives the screen. It keeps the interactor and its running pause alive, so
    // the pause can end after the close.
    const std::shared_ptr<GraphActionsInteractor> interactor = navigator()->interactor();
    // Makes sure the typing did start a pause; without one the test would pass without having
    // tried anything.
    ASSERT_TRUE(interactor->hasPendingSearch());
    QTest::mouseClick(body()->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    test::flushDeletes();
    // The pause still runs with the interactor kept here, and ends in a closed state service.
    EXPECT_TRUE(interactor->hasPendingSearch());
    advance(1s);
    EXPECT_TRUE(stack.search->calls.isEmpty());
}

// With breadcrumbs the subtitle is the path, "a" and "b" giving "a / b". With none it falls back
// to the name of the kind, which the loop checks for every kind in the table.
TEST(SearchItemPresentationTest, KindsHaveTheirNamesAndPathsJoinWithSlashes) {
    const SearchItem remark = detailHit(SearchItemType::remark, QStringLiteral("n"), QStringLiteral("x"),
                                        QStringLiteral("r"), {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(SearchItemPresentation::fromEntity(remark).subtitle(), QStringLiteral("a / b"));
    const QList<std::pair<SearchItemType, QString>> names = {
        {SearchItemType::node, QStringLiteral("node")},
        {SearchItemType::event, QStringLiteral("events")},
        {SearchItemType::generalData, QStringLiteral("generalData")},
        {SearchItemType::maintenanceData, QStringLiteral("maintenanceData")},
        {SearchItemType::remark, QStringLiteral("remarks")},
        {SearchItemType::mediaData, QStringLiteral("mediaData")},
        {SearchItemType::performanceData, QStringLiteral("performance")},
        {SearchItemType::performanceValue, QStringLiteral("performance")},
    };
    for (const auto& [kind, name] : names) {
        // A copy of the remark with another kind and an emptied path, so the name is all the
        // subtitle has left to show.
        SearchItem item = remark;
        item.type = kind;
        item.breadcrumbs.clear();
        const SearchItemPresentation presentation = SearchItemPresentation::fromEntity(item);
        EXPECT_EQ(presentation.localizedType(), name);
        EXPECT_EQ(presentation.subtitle(), name);
    }
}

} // namespace
} // namespace tovrin
