/*
 * Drives the project screen as a keyboard user and assistive technology would, and checks names,
 * roles, focus and layout. The fixture opens a small plant tree in a real window, loads the
 * English texts, and offers lookups into the current widgets and the accessibility tree. Tests
 * send keys to whatever holds the focus, or run accessible actions on controls found by name, and
 * then let the event loop settle before checking. Table cases that open a menu, sheet or page
 * close it again, so that the next case starts from the graph. Some tests also save images of the
 * result.
 */
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/dropdown_menu_style.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/presentation/widgets/filter_button_widget.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "support/accessibility_tree.h"
#include "support/graphics_view_input.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "support/widget_overlaps.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {

// Lies in the namespace of the view and not in the unnamed one, so that GoogleTest finds it when a
// comparison of stops fails.
inline void PrintTo(const LayeredGraphView::FocusStop& stop, std::ostream* os) {
    *os << "FocusStop(" << stop.nodeId.toStdString() << ", " << stop.part << ")";
}

namespace {

using namespace std::chrono_literals;
using Stop = LayeredGraphView::FocusStop;

// Rebuilds the node with all its other values taken over, since the number goes in through the
// constructor.
Node withNumber(const Node& node, const QString& number) {
    return Node(node.id(), node.name(), node.userId(), node.projectId(), node.type(), NodeNumber(number),
                node.description(), node.createdAt(), node.updatedAt(), node.relations());
}

// main "Plant" → systems "Drives" and "Lighting"; "Drives" → subsystem "Conveyor" → items "Motor A"
// (with the part "Bearing") and "Motor B".
QList<Node> plant() {
    // The list is flat; parents name their children by id. Numbers count among siblings: Drives is
    // 1 and Lighting 2, while Conveyor starts at 1 again. Bearing comes after Motor B here, so a
    // test that expects it before Motor B shows that the order comes from the tree. One test
    // replaces the node at index 5, motorB.
    return {
        withNumber(test::graphNode(QStringLiteral("main"), NodeType::main,
                                   {QStringLiteral("drives"), QStringLiteral("lighting")}, QStringLiteral("Plant")),
                   QStringLiteral("1")),
        withNumber(test::graphNode(QStringLiteral("drives"), NodeType::system, {QStringLiteral("conveyor")},
                                   QStringLiteral("Drives")),
                   QStringLiteral("1")),
        withNumber(test::graphNode(QStringLiteral("lighting"), NodeType::system, {}, QStringLiteral("Lighting")),
                   QStringLiteral("2")),
        withNumber(test::graphNode(QStringLiteral("conveyor"), NodeType::subsystem,
                                   {QStringLiteral("motorA"), QStringLiteral("motorB")}, QStringLiteral("Conveyor")),
                   QStringLiteral("1")),
        withNumber(test::graphNode(QStringLiteral("motorA"), NodeType::item, {QStringLiteral("bearing")},
                                   QStringLiteral("Motor A")),
                   QStringLiteral("1")),
        withNumber(test::graphNode(QStringLiteral("motorB"), NodeType::item, {}, QStringLiteral("Motor B")),
                   QStringLiteral("2")),
        withNumber(test::graphNode(QStringLiteral("bearing"), NodeType::part, {}, QStringLiteral("Bearing")),
                   QStringLiteral("1")),
    };
}

// A dropdown menu item's label as the menu draws it: in the room after the icon, in the menu's label
// font, cut with an ellipsis where it does not fit.
QString shownMenuLabel(const QMenu* menu, QAction* action) {
    const QRect item = menu->actionGeometry(action);
    // What the label gets is the item's width less the padding on both sides, the icon and the gap
    // after it.
    const int room = item.width() - 2 * DropdownMenuStyle::kHorizontalPadding - DropdownMenuStyle::kIconSize -
                     DropdownMenuStyle::kIconGap;
    const QFont font = Font().w400().s16().toFont(menu->font());
    // A text that fits comes back unchanged, so comparing the result with the action's own text
    // finds a cut label. The lower bound of 0 covers an item narrower than its fixed parts.
    return QFontMetrics(font).elidedText(action->text(), Qt::ElideRight, std::max(0, room));
}

// Public: the tables' checks reach in from their lambdas.
class GraphAccessibilityTest : public ::testing::Test, public test::GraphScreenFixture {
public:
    GraphAccessibilityTest() {
        // The names as a person hears them.
        EXPECT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    }
    // The loaded texts are shared by the whole process, so echo mode is put back for the tests
    // that follow.
    ~GraphAccessibilityTest() override { Translations::setEchoMode(); }

    // This and the lookups below start from the current screen on each call instead of keeping
    // pointers, because a test may replace the window.
    NavigatorBody* body() const { return screen()->body(); }
    GraphScreen* graph() const { return body()->content()->graphScreen(); }
    LayeredGraphView* view() const { return graph()->graphView(); }
    GraphSearchFieldWidget* field() const { return body()->bottomBar()->searchField(); }
    FilterButtonWidget* toggle() const { return body()->bottomBar()->viewToggle(); }
    NodeWidget* nodeWidget(const QString& id) const {
        // The cast gives null for an unknown id as well as for an item of another kind, so both
        // end in a null result.
        auto* node = qgraphicsitem_cast<GraphNodeView*>(view()->nodeItem(id));
        return node != nullptr ? node->nodeWidget() : nullptr;
    }
    QString location() const { return router->currentLocation(); }
    // The place the tests compare with to show that no page was left open on top of the graph.
    QString graphLocation() const { return GraphRouteData{test::kGraphProject, QString()}.path(); }
    ViewTransform transform() const { return lastViewController->transform(); }

    void openPlant(QSize size = QSize(1000, 720)) {
        open(plant(), QStringLiteral("Plant"), size);
        // Widgets receive the keyboard focus only in an active window, and the activation arrives
        // through the event loop.
        window->activateWindow();
        test::drainEventLoop();
        ASSERT_NE(graph(), nullptr);
    }

    // The accessible node named so in the window, or null.
    QAccessibleInterface* accessible(const QString& name) const {
        // Searches level by level, so of several controls with the same name the one nearest the
        // window is found. The name has to match exactly.
        QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(window.get())};
        while (!pending.isEmpty()) {
            QAccessibleInterface* node = pending.takeFirst();
            if (node == nullptr || !node->isValid() || node->state().invisible) {
                // Skips the node together with what lies below it, so nothing inside a hidden part
                // is found.
                continue;
            }
            if (node->text(QAccessible::Name) == name) {
                return node;
            }
            for (int i = 0; i < node->childCount(); ++i) {
                pending.append(node->child(i));
            }
        }
        return nullptr;
    }

    // A key as the keyboard sends it, to whatever has the focus.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Looks up the focus for each key, so when a Tab moves it, the next key goes to the new
        // place.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "nothing has the focus";
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        // Focus changes and what follows from them are finished before the next key is sent.
        test::drainEventLoop();
    }

    // A stop is a node's id and a part: 0 is the node itself, 1 its options button and 2 its plus
    // button.
    std::optional<Stop> stop() const { return view()->focusStop(); }

    // Tab from the app bar's close button on into the graph (past the bar's other buttons).
    void tabIntoTheGraph() {
        SvgIconButton* close = body()->appBar()->closeButton();
        close->setFocus(Qt::TabFocusReason);
        test::drainEventLoop();
        ASSERT_TRUE(close->hasFocus());
        // Tries four times at most, so the test fails instead of looping when the graph cannot be
        // reached by Tab.
        for (int tab = 0; tab < 4 && !view()->hasFocus(); ++tab) {
            press(Qt::Key_Tab);
        }
        ASSERT_TRUE(view()->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    }

    void expectCleanTree(const char* where) {
        SCOPED_TRACE(where);
        const QList<test::AccessibleNode> tree = test::accessibleTree(window.get());
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the names of the controls concerned.
        EXPECT_EQ(test::unnamedControls(tree), QStringList());
        EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    }
};

TEST_F(GraphAccessibilityTest, EveryControlOfTheGraphAndTheListIsNamedAndNoTwoShareANameInAGroup) {
    openPlant();
    expectCleanTree("graph view");

    // The graph is a list of its nodes in the order of the tree, each named by type and name.
    QAccessibleInterface* graphArea = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(graphArea, nullptr);
    EXPECT_EQ(graphArea->role(), QAccessible::List);
    QStringList nodes;
    for (int i = 0; i < graphArea->childCount(); ++i) {
        nodes << graphArea->child(i)->text(QAccessible::Name);
        // Both directions have to agree, from child to parent and from parent to index, because
        // assistive technology moves through the tree either way.
        EXPECT_EQ(graphArea->child(i)->parent()->object(), view());
        EXPECT_EQ(graphArea->indexOfChild(graphArea->child(i)), i);
    }
    // Each node is followed by its descendants before its next sibling, so Bearing stands between
    // the two motors and Lighting comes last.
    EXPECT_EQ(nodes, (QStringList{QStringLiteral("Main Plant"), QStringLiteral("System Drives"),
                                  QStringLiteral("Subsystem Conveyor"), QStringLiteral("Item Motor A"),
                                  QStringLiteral("Part Bearing"), QStringLiteral("Item Motor B"),
                                  QStringLiteral("System Lighting")}));
    QAccessibleInterface* motor = accessible(QStringLiteral("Item Motor A"));
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->role(), QAccessible::ListItem);
    // The description is the node's label, made of its type and its number.
    EXPECT_EQ(motor->text(QAccessible::Description), QStringLiteral("Item 1"));
    EXPECT_TRUE(motor->state().focusable);
    EXPECT_EQ(motor->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction(),
                           QAccessibleActionInterface::setFocusAction()}));
    QStringList buttons;
    for (int i = 0; i < motor->childCount(); ++i) {
        buttons << motor->child(i)->text(QAccessible::Name);
        EXPECT_EQ(motor->child(i)->role(), QAccessible::Button);
        EXPECT_EQ(motor->child(i)->parent()->object(), motor->object());
    }
    // The buttons carry the node's name, or each node would offer the same two names.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Options for Motor A"), QStringLiteral("Add child to Motor A")}));
    // Accessible rectangles are in screen coordinates, so the middle of the node's box is mapped
    // from the window to the screen before the comparison.
    EXPECT_TRUE(motor->rect().contains(
        window->mapToGlobal(test::windowCentreOf(view(), nodeWidget(QStringLiteral("motorA"))->box()))));

    // The active node reads as selected.
    activate(QStringLiteral("conveyor"));
    EXPECT_TRUE(accessible(QStringLiteral("Subsystem Conveyor"))->state().selected);
    EXPECT_FALSE(accessible(QStringLiteral("Item Motor A"))->state().selected);

    // The view toggle says what it shows next; then the list at two levels.
    EXPECT_EQ(toggle()->accessibleName(), QStringLiteral("Show list"));
    screen()->navigationService()->switchView();
    settle();
    EXPECT_EQ(toggle()->accessibleName(), QStringLiteral("Show graph"));
    // The conveyor was made active above and stays so across the switch, so the list opens inside
    // it.
    expectCleanTree("list view, inside the conveyor");
    activate(QString());
    expectCleanTree("list view, top of the tree");
}

// Two nodes of one type and name are told apart by their labels, in the graph and in their buttons.
TEST_F(GraphAccessibilityTest, NodesOfOneTypeAndNameAreToldApartByTheirLabels) {
    QList<Node> tree = plant();
    // Takes the place of Motor B with the same id and number but the name "Motor A", which gives
    // the conveyor two children of one type and name.
    tree[5] = withNumber(test::graphNode(QStringLiteral("motorB"), NodeType::item, {}, QStringLiteral("Motor A")),
                         QStringLiteral("2"));
    open(tree, QStringLiteral("Plant"));
    expectCleanTree("two motors A");
    // The label in brackets comes in only where type and name are not enough; in the plain plant
    // this node is simply "Item Motor A".
    EXPECT_NE(accessible(QStringLiteral("Item Motor A (Item 1)")), nullptr);
    EXPECT_NE(accessible(QStringLiteral("Options for Motor A (Item 2)")), nullptr);
    EXPECT_NE(accessible(QStringLiteral("Add child to Motor A (Item 2)")), nullptr);
    EXPECT_NE(accessible(QStringLiteral("Item Motor A (Item 2)")), nullptr);
}

// What assistive technology does through actions and text does what a click or typing does.
TEST_F(GraphAccessibilityTest, AssistiveActionsDoWhatAClickDoes) {
    // The answer for the search near the end of this test, set before the screen opens.
    stack.search->results = {SearchItem{QStringLiteral("Motor A"),
                                        SearchItemType::node,
                                        NodeType::item,
                                        QStringLiteral("motorA"),
                                        {QStringLiteral("Plant")},
                                        std::nullopt}};
    openPlant();
    struct Case {
        const char* name;
        QString control;
        QString action;
        // Receives the fixture as an argument, so the lambdas in the table capture nothing and
        // reach the screen through its public members.
        std::function<void(GraphAccessibilityTest&)> check;
    };
    const QList<Case> cases = {
        {"pressing a node opens its details", QStringLiteral("Item Motor A"), QAccessibleActionInterface::pressAction(),
         [](GraphAccessibilityTest& t) { EXPECT_EQ(t.location(), QStringLiteral("/node/motorA")); }},
        {"its menu action opens its options", QStringLiteral("Item Motor A"),
         QAccessibleActionInterface::showMenuAction(),
         [](GraphAccessibilityTest& t) {
             ASSERT_NE(t.openMenu(), nullptr);
             EXPECT_EQ(t.openMenu()->accessibleName(), QStringLiteral("Options for Motor A"));
             EXPECT_TRUE(t.menuTexts(t.openMenu()).contains(QStringLiteral("Information")));
         }},
        {"pressing its options button opens its options", QStringLiteral("Options for Motor A"),
         QAccessibleActionInterface::pressAction(),
         [](GraphAccessibilityTest& t) {
             ASSERT_NE(t.openMenu(), nullptr);
             EXPECT_EQ(t.openMenu()->accessibleName(), QStringLiteral("Options for Motor A"));
         }},
        {"pressing its plus button offers what to add", QStringLiteral("Add child to Motor A"),
         QAccessibleActionInterface::pressAction(),
         [](GraphAccessibilityTest& t) { EXPECT_NE(t.find(QStringLiteral("nodeOptionsSheet")), nullptr); }},
        {"the main node's plus button adds a system", QStringLiteral("Add child to Plant"),
         QAccessibleActionInterface::pressAction(),
         [](GraphAccessibilityTest& t) { EXPECT_NE(t.openSheet(), nullptr); }},
        {"a node takes the focus", QStringLiteral("System Lighting"), QAccessibleActionInterface::setFocusAction(),
         [](GraphAccessibilityTest& t) {
             EXPECT_TRUE(t.view()->hasFocus());
             EXPECT_EQ(t.stop(), std::optional<Stop>(Stop{QStringLiteral("lighting"), 0}));
             EXPECT_TRUE(t.accessible(QStringLiteral("System Lighting"))->state().focused);
             EXPECT_EQ(QAccessible::queryAccessibleInterface(t.view())->focusChild()->object(),
                       t.view()->nodeItem(QStringLiteral("lighting"))->toGraphicsObject());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* control = accessible(c.control);
        ASSERT_NE(control, nullptr) << c.control.toStdString();
        ASSERT_NE(control->actionInterface(), nullptr);
        // The action has to be offered before it is run, so a control that does not announce it
        // fails here.
        ASSERT_TRUE(control->actionInterface()->actionNames().contains(c.action));
        control->actionInterface()->doAction(c.action);
        settle();
        c.check(*this);
        // Back to the graph, nothing open.
        closeMenus();
        // The cases leave different things behind, a menu, a sheet or a page, so each kind is
        // looked for and closed if it is there.
        if (InputBottomSheet* sheet = openSheet()) {
            BottomSheet::of(sheet)->dismiss();
        }
        if (QWidget* choice = find(QStringLiteral("nodeOptionsSheet"))) {
            BottomSheet::of(choice)->dismiss();
        }
        settle();
        // At depth 2 the router is back at the project's graph; what lies above was opened by the
        // case.
        while (router->depth() > 2) {
            router->pop();
            settle();
        }
        if (lastNavigatorCubit->state().isList()) {
            screen()->navigationService()->switchView();
            settle();
        }
        // Lets deferred deletions take effect, so that the next case cannot find a sheet of this
        // one by its object name.
        test::flushDeletes();
    }

    // The view toggle is a plain button (Qt's own press clicks it a moment later), named for what it shows.
    QAccessibleInterface* toggleButton = accessible(QStringLiteral("Show list"));
    ASSERT_NE(toggleButton, nullptr);
    // The control found by name is the toggle itself, not a wrapper around it.
    EXPECT_EQ(toggleButton->object(), toggle());
    EXPECT_EQ(toggleButton->role(), QAccessible::Button);
    EXPECT_TRUE(toggleButton->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Text set through accessibility searches as typing does (no key is pressed).
    QAccessibleInterface* search = QAccessible::queryAccessibleInterface(field());
    ASSERT_NE(search, nullptr);
    search->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    search->setText(QAccessible::Value, QStringLiteral("motor"));
    // The search starts only after a delay. Moving the test's scheduler on by just that much
    // triggers it without waiting.
    scheduler->advance(GraphActionsInteractor::kSearchDelay);
    test::drainEventLoop();
    settle();
    // Setting the text leads to a single search, for the whole word in the open project.
    EXPECT_EQ(stack.search->calls, QStringList{test::kGraphProject + QStringLiteral(" motor")});
    ASSERT_EQ(body()->searchOverlay()->tiles().size(), 1);
    EXPECT_TRUE(body()->searchOverlay()->isShowing());
    EXPECT_EQ(body()->searchOverlay()->tiles().first()->title(), QStringLiteral("Motor A"));

    // The screen's own emptying of the field after a hit searches nothing.
    stack.search->calls.clear();
    // Taking a hit empties the field. That is a text change as well, but it must not start a
    // search, which the cleared list of calls would show.
    screen()->onSearchItemTap(stack.search->results.first());
    settle();
    EXPECT_EQ(field()->text(), QString());
    EXPECT_TRUE(stack.search->calls.isEmpty());
}

// Real key events, one after another, from the app bar into the graph and about the tree.
TEST_F(GraphAccessibilityTest, TheKeyboardWalksTheTreeAndActsOnItsNodes) {
    openPlant();
    tabIntoTheGraph();
    // Coming in by Tab, the focus lands on the top node itself, not on one of its buttons.
    EXPECT_EQ(stop(), std::optional<Stop>(Stop{QStringLiteral("main"), 0}));
    EXPECT_TRUE(view()->showsFocusRing());
    struct Step {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        Stop expected;
    };
    const QString a = QStringLiteral("motorA");
    // Each row starts where the one before it ended, so rows cannot be moved or left out alone.
    // Right goes to the first child, Left to the parent, Up and Down move among siblings, and Tab
    // visits a node, its buttons and then the next node. A part has no plus button, so Tab goes
    // from Bearing's options straight to Motor B.
    for (const Step& step : {
             Step{"Right: the first child", Qt::Key_Right, {}, Stop{QStringLiteral("drives"), 0}},
             Step{"Down: the next sibling", Qt::Key_Down, {}, Stop{QStringLiteral("lighting"), 0}},
             Step{"Down at the last sibling stays", Qt::Key_Down, {}, Stop{QStringLiteral("lighting"), 0}},
             Step{"Right without children stays", Qt::Key_Right, {}, Stop{QStringLiteral("lighting"), 0}},
             Step{"Up: the previous sibling", Qt::Key_Up, {}, Stop{QStringLiteral("drives"), 0}},
             Step{"Right, Right: down the tree", Qt::Key_Right, {}, Stop{QStringLiteral("conveyor"), 0}},
             Step{"", Qt::Key_Right, {}, Stop{a, 0}},
             Step{"Down: Motor B", Qt::Key_Down, {}, Stop{QStringLiteral("motorB"), 0}},
             Step{"Up: Motor A", Qt::Key_Up, {}, Stop{a, 0}},
             Step{"Tab: its options button", Qt::Key_Tab, {}, Stop{a, 1}},
             Step{"Tab: its plus button", Qt::Key_Tab, {}, Stop{a, 2}},
             Step{"Tab: the next node", Qt::Key_Tab, {}, Stop{QStringLiteral("bearing"), 0}},
             Step{"Tab: a part's options button, and no plus", Qt::Key_Tab, {}, Stop{QStringLiteral("bearing"), 1}},
             Step{"Tab: the next node again", Qt::Key_Tab, {}, Stop{QStringLiteral("motorB"), 0}},
             Step{"Shift+Tab: back", Qt::Key_Backtab, Qt::ShiftModifier, Stop{QStringLiteral("bearing"), 1}},
             Step{"Left from a button: its node's parent", Qt::Key_Left, {}, Stop{a, 0}},
             Step{"Left: the parent", Qt::Key_Left, {}, Stop{QStringLiteral("conveyor"), 0}},
             Step{"End: the last node", Qt::Key_End, {}, Stop{QStringLiteral("lighting"), 0}},
             Step{"Home: the top", Qt::Key_Home, {}, Stop{QStringLiteral("main"), 0}},
             Step{"Left at the top stays", Qt::Key_Left, {}, Stop{QStringLiteral("main"), 0}},
         }) {
        SCOPED_TRACE(step.name);
        press(step.key, step.modifiers);
        // Also holds for the keys that find nowhere to go: they leave the stop as it is and do not
        // let the focus out of the graph.
        EXPECT_TRUE(view()->hasFocus());
        EXPECT_EQ(stop(), std::optional<Stop>(step.expected));
    }
    EXPECT_TRUE(view()->showsFocusRing());

    // Tab past the last stop leaves the graph for the bottom bar, Shift+Tab comes back to the last stop.
    press(Qt::Key_End);
    // End put the focus on Lighting, the last node. Two Tabs go through its options button (1) to
    // its plus button (2), the last stop of all; the third leaves the graph.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    EXPECT_EQ(stop(), std::optional<Stop>(Stop{QStringLiteral("lighting"), 2}));
    press(Qt::Key_Tab);
    EXPECT_FALSE(view()->hasFocus());
    EXPECT_TRUE(body()->bottomBar()->isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view()->hasFocus());
    EXPECT_EQ(stop(), std::optional<Stop>(Stop{QStringLiteral("lighting"), 2}));

    // What the keys do.
    struct Action {
        const char* name;
        // Set explicitly before the key is pressed, so unlike the steps above these rows do not
        // depend on each other.
        Stop at;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<void(GraphAccessibilityTest&)> check;
    };
    // Shared by the rows that have to end in the same menu, whichever key and part of the node
    // they start from.
    const auto menuOfMotorA = [](GraphAccessibilityTest& t) {
        ASSERT_NE(t.openMenu(), nullptr);
        EXPECT_EQ(t.openMenu()->accessibleName(), QStringLiteral("Options for Motor A"));
    };
    for (const Action& action : {
             Action{"Enter opens the node's details",
                    Stop{a, 0},
                    Qt::Key_Return,
                    {},
                    [](GraphAccessibilityTest& t) { EXPECT_EQ(t.location(), QStringLiteral("/node/motorA")); }},
             Action{"Space does too",
                    Stop{a, 0},
                    Qt::Key_Space,
                    {},
                    [](GraphAccessibilityTest& t) { EXPECT_EQ(t.location(), QStringLiteral("/node/motorA")); }},
             Action{"Shift+F10 opens its options", Stop{a, 0}, Qt::Key_F10, Qt::ShiftModifier, menuOfMotorA},
             Action{"the menu key too", Stop{a, 0}, Qt::Key_Menu, {}, menuOfMotorA},
             Action{"and from its plus button", Stop{a, 2}, Qt::Key_Menu, {}, menuOfMotorA},
             Action{"Enter on its options button", Stop{a, 1}, Qt::Key_Return, {}, menuOfMotorA},
             Action{"Enter on its plus button offers what to add",
                    Stop{a, 2},
                    Qt::Key_Return,
                    {},
                    [](GraphAccessibilityTest& t) { EXPECT_NE(t.find(QStringLiteral("nodeOptionsSheet")), nullptr); }},
         }) {
        SCOPED_TRACE(action.name);
        view()->setFocus(Qt::TabFocusReason);
        // Set after the focus, so that it replaces whatever stop the view chose on receiving it.
        view()->setFocusStop(action.at);
        test::drainEventLoop();
        // Without this, a key pressed at the wrong stop could look like a fault in what the key
        // does.
        ASSERT_EQ(stop(), std::optional<Stop>(action.at));
        press(action.key, action.modifiers);
        settle();
        action.check(*this);
        closeMenus();
        if (QWidget* choice = find(QStringLiteral("nodeOptionsSheet"))) {
            BottomSheet::of(choice)->dismiss();
        }
        while (router->depth() > 2) {
            router->pop();
            settle();
        }
        test::flushDeletes();
    }
    // After the last case the router is at the project's graph again.
    EXPECT_EQ(location(), graphLocation());
}

TEST_F(GraphAccessibilityTest, PlusMinusAndZeroZoomAndFitTheGraph) {
    openPlant(QSize(1400, 800));
    view()->setFocus(Qt::TabFocusReason);
    view()->setFocusStop(Stop{QStringLiteral("conveyor"), 0});
    test::drainEventLoop();
    // The expectations below count from an untouched view at scale 1.
    ASSERT_EQ(transform(), ViewTransform{});
    const QPointF centre =
        qgraphicsitem_cast<GraphNodeView*>(view()->nodeItem(QStringLiteral("conveyor")))->focusRect().center();
    // The middle of the focused node as the view shows it. It is mapped anew after each zoom and
    // must come out at the same place.
    const QPointF before = transform().map(centre);

    // The zoom keeps the focused node where it is.
    press(Qt::Key_Minus);
    EXPECT_NEAR(transform().scale, 1 / LayeredGraphView::kKeyZoomFactor, 1e-9);
    EXPECT_NEAR(transform().map(centre).x(), before.x(), 1e-6);
    EXPECT_NEAR(transform().map(centre).y(), before.y(), 1e-6);
    // One step in undoes one step out, so the scale is 1 again.
    press(Qt::Key_Plus, Qt::ShiftModifier);
    EXPECT_NEAR(transform().scale, 1.0, 1e-9);
    EXPECT_NEAR(transform().map(centre).x(), before.x(), 1e-6);
    // The "=" key zooms in as well, so on layouts where plus needs Shift it works without. From
    // scale 1 a single step already meets the upper limit.
    press(Qt::Key_Equal);
    EXPECT_NEAR(transform().scale, LayeredGraphView::kMaxViewerScale, 1e-9) << "held at the viewer's limit";
    // Many more steps than needed: the scale must stop exactly at the lower limit and not fall
    // below it.
    for (int i = 0; i < 20; ++i) {
        press(Qt::Key_Minus);
    }
    EXPECT_NEAR(transform().scale, LayeredGraphView::kMinViewerScale, 1e-9);

    // "0": the whole graph into the view, never above full size.
    press(Qt::Key_0);
    const QSizeF graphSize = view()->contentSize();
    // The fit leaves 32 pixels free in each direction, and the tighter direction decides. In a
    // view 1000 wide, a graph 1936 wide gives 968 / 1936 = 0.5 if the height allows as much; a
    // small graph stays at 1.
    const qreal expected = std::min(
        {(graph()->width() - 32) / graphSize.width(), (graph()->height() - 32) / graphSize.height(), qreal(1)});
    EXPECT_NEAR(transform().scale, expected, 1e-9);
    EXPECT_NEAR(lastViewController->currentScale(), expected, 1e-9);
    const QRectF shown(transform().map(QPointF()), transform().map(QPointF(graphSize.width(), graphSize.height())));
    // One pixel of tolerance on each side for rounding.
    EXPECT_TRUE(QRectF(view()->viewport()->rect()).adjusted(-1, -1, 1, 1).contains(shown));
    EXPECT_EQ(location(), graphLocation());
}

// Where the keyboard goes when what had it goes: the view toggle after a switch, the graph or the list
// after Escape in the search.
TEST_F(GraphAccessibilityTest, TheFocusStaysVisibleAfterTheToggleAndAfterEscapeInTheSearch) {
    openPlant();
    toggle()->setFocus(Qt::TabFocusReason);
    test::drainEventLoop();
    press(Qt::Key_Space);
    settle();
    ASSERT_TRUE(lastNavigatorCubit->state().isList());
    // The view around the toggle was exchanged, but the focus has to stay on it, visibly, so that
    // the next key can switch back.
    EXPECT_TRUE(toggle()->hasFocus());
    EXPECT_TRUE(toggle()->showsKeyboardFocus());
    EXPECT_EQ(toggle()->accessibleName(), QStringLiteral("Show graph"));
    press(Qt::Key_Return);
    settle();
    ASSERT_FALSE(lastNavigatorCubit->state().isList());
    EXPECT_TRUE(toggle()->hasFocus());
    EXPECT_TRUE(toggle()->showsKeyboardFocus());

    // Escape in the search field: on to the graph, ringed where the keyboard last stood.
    view()->setFocusStop(Stop{QStringLiteral("drives"), 0});
    field()->setFocus(Qt::TabFocusReason);
    // The typed text is checked again after Escape, which moves the focus on but does not empty
    // the field.
    QTest::keyClicks(field(), QStringLiteral("dri"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(view()->hasFocus());
    EXPECT_TRUE(view()->showsFocusRing());
    EXPECT_EQ(stop(), std::optional<Stop>(Stop{QStringLiteral("drives"), 0}));
    EXPECT_EQ(field()->text(), QStringLiteral("dri"));
    // So does Enter.
    field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(view()->hasFocus());

    // In the list: on to its first row.
    screen()->navigationService()->switchView();
    // With the list showing, the same key has to lead into the list instead of the graph.
    settle();
    field()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Escape);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(body()->content()->isAncestorOf(focus)) << focus->objectName().toStdString();
    // The list shows the top of the tree, so its first row is the main node.
    EXPECT_EQ(focus->objectName(), QStringLiteral("listNodeDetails_main"));
}

// The graph with the keyboard on a node, zoomed out so the whole tree shows.
TEST_F(GraphAccessibilityTest, GrabOfTheGraphWithTheKeyboardOnANode) {
    openPlant();
    tabIntoTheGraph();
    // Three times Right goes from Plant to Drives, to Conveyor and to Motor A.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    ASSERT_EQ(stop(), std::optional<Stop>(Stop{QStringLiteral("motorA"), 0}));
    test::saveGrab(window.get(), QStringLiteral("graph_view_keyboard_focus_node"));
    // Two Tabs move from the node over its options button to its plus button, which is the second
    // image.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    test::saveGrab(window.get(), QStringLiteral("graph_view_keyboard_focus_plus"));
}

// Every entry of a node's menu shows whole, however its width rounds.
TEST_F(GraphAccessibilityTest, NoEntryOfTheNodeMenuIsCut) {
    openPlant();
    // Puts an item on the clipboard. Another item may take it as a child, so the menu of Motor A
    // has Paste among its entries.
    clipboard->copyNode(true, QStringLiteral("motorB"), QStringLiteral("Motor B"), NodeType::item,
                        QStringLiteral("conveyor"), test::kGraphProject);
    settle();
    view()->requestNodeOptions(QStringLiteral("motorA"));
    settle();
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("Information"), QStringLiteral("Rename"),
                                            QStringLiteral("Copy"), QStringLiteral("Cut"), QStringLiteral("Paste"),
                                            QStringLiteral("Duplicate"), QStringLiteral("Delete")}));
    for (QAction* action : menu->actions()) {
        // Separators have no label to measure.
        if (action->isSeparator()) {
            continue;
        }
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_EQ(shownMenuLabel(menu, action), action->text());
    }
    test::saveGrab(menu, QStringLiteral("graph_node_menu"));
    closeMenus();

    // Each label shows whole also where it alone decides the menu's width.
    for (const QString& label :
         {QStringLiteral("Information"), QStringLiteral("Rename"), QStringLiteral("Copy"), QStringLiteral("Cut"),
          QStringLiteral("Paste"), QStringLiteral("Duplicate"), QStringLiteral("Delete")}) {
        SCOPED_TRACE(label.toStdString());
        // In the full menu the longest label sets the width and leaves the shorter ones room to
        // spare. With a single entry the width comes from this label, so a width rounded down
        // would cut it.
        QMenu* alone = showDropdownMenu(
            view(), view()->mapToGlobal(QPoint(20, 20)),
            {DropdownMenuEntry{label, QStringLiteral("assets/icons/delete.svg"), std::function<void()>()}});
        ASSERT_NE(alone, nullptr);
        QAction* action = alone->actions().first();
        EXPECT_EQ(shownMenuLabel(alone, action), label);
        closeMenus();
    }
}

// At the window's smallest size the project screen's controls stand clear of each other.
TEST_F(GraphAccessibilityTest, AtTheSmallestWindowNothingOverlaps) {
    for (const QSize size : {QSize(800, 600), QSize(720, 540), QSize(640, 480), QSize(560, 420), QSize(480, 360)}) {
        SCOPED_TRACE(size.width());
        // The old window goes before the router, and the loop is drained, so nothing of the
        // previous size is left when openPlant builds the screen again.
        window.reset();
        router.reset();
        test::drainEventLoop();
        openPlant(size);
        // Checked in the graph first and then, after the switch, in the list inside the conveyor,
        // because the two views show different controls.
        EXPECT_EQ(test::overlappingControls(window.get()), QStringList());
        screen()->navigationService()->switchView();
        settle();
        activate(QStringLiteral("conveyor"));
        EXPECT_EQ(test::overlappingControls(window.get()), QStringList());
        // The size goes into the name, as in graph_screen_list_800x600, so the images of one run
        // do not overwrite each other.
        test::saveGrab(window.get(), QStringLiteral("graph_screen_list_%1x%2").arg(size.width()).arg(size.height()));
        screen()->navigationService()->switchView();
        settle();
        test::saveGrab(window.get(), QStringLiteral("graph_screen_graph_%1x%2").arg(size.width()).arg(size.height()));
    }
}

} // namespace
} // namespace tovrin
