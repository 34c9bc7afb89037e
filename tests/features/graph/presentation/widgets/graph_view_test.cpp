/*
 * Drives the opened graph screen with synthetic input, filter changes, clipboard changes and
 * reloads, and checks the transform, the fit to the width, the look of the nodes, the menus and
 * the accessibility tree. A test picks the text measurer first and then calls open(); the
 * fixture's accessors look the live objects up anew at each call. Glides, tap delays and long
 * presses are carried forward by advancing the scheduler or by settle(). The shown transform and
 * the step scale are both read from the last view controller, where a test can also set a view to
 * see whether later states leave it alone.
 */
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/util/dropdown_menu_style.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/util/detach.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/widgets/fixed_width_text_measurer.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_node_sizer.h"
#include "features/graph/presentation/widgets/graph_node_styles.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"
#include "support/accessibility_tree.h"
#include "support/graphics_view_input.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QGraphicsPathItem>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace tovrin {

// Stands outside the unnamed namespace, in the namespace tovrin, so that googletest finds it by
// argument-dependent lookup. SCOPED_TRACE and failed comparisons then print the scale and
// translation instead of raw bytes.
inline void PrintTo(const ViewTransform& transform, std::ostream* os) {
    *os << "ViewTransform(" << transform.scale << ", (" << transform.translation.x() << ", "
        << transform.translation.y() << "))";
}

namespace {

using namespace std::chrono_literals;

// A chain c0 → c1 → … of `count` nodes of the given types (cycled), each name measured `nameWidth`.
struct Chain {
    // In chain order, so nodes[i] is the node with the id "c" followed by i; a test relies on this
    // when it replaces nodes[1].
    QList<Node> nodes;
    // Keyed by the node's name, not its id, because the measurer is asked about text. It can be
    // handed to useWidths() as it is.
    QHash<QString, qreal> widths;
};

// Needs at least two types once count exceeds 1, since the cycle takes a remainder by types.size()
// - 1. A count of 0 gives an empty chain.
Chain chain(int count, qreal nameWidth, const QList<NodeType>& types = {NodeType::main, NodeType::system}) {
    Chain made;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        const QString name = QStringLiteral("Chain node %1").arg(i);
        // The first type goes to c0 alone and the others repeat after it, so a chain has one main
        // node. With five types, c1 to c4 take types[1] to types[4] and c5 starts again at
        // types[1]; with the default two, every node after c0 is a system.
        const NodeType type = i == 0 ? types.front() : types[1 + (i - 1) % (types.size() - 1)];
        // Each node names the next one as its only child. The last has no children, so no id
        // points past the end of the chain.
        made.nodes.append(test::graphNode(
            id, type, i + 1 < count ? QStringList{QStringLiteral("c%1").arg(i + 1)} : QStringList{}, name));
        made.widths.insert(name, nameWidth);
    }
    return made;
}

class GraphViewTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    // Gives every test fixed text widths before its body runs, so node sizes do not depend on the
    // installed fonts. A test that wants real font metrics sets textMeasurer to null before it
    // opens the screen.
    GraphViewTest() { useWidths({}); }

    // Every text measures 1 per character unless given.
    void useWidths(const QHash<QString, qreal>& widths) {
        // Replaces the whole measurer: widths given by an earlier call are gone, not merged. The
        // tests call it before open(), so that the first layout already uses the new widths.
        textMeasurer = std::make_shared<test::FixedWidthTextMeasurer>(1, widths);
    }

    // Null while the body has no content, and also in the list mode, where the content has no
    // graph screen.
    GraphScreen* graph() const {
        GraphListContentWidget* content = screen()->body()->content();
        return content != nullptr ? content->graphScreen() : nullptr;
    }
    // Goes through graph() without a null check, as component() does, so it may be called only
    // while the graph is shown. Tests assert graph() first where that is in question.
    LayeredGraphView* view() const { return graph()->graphView(); }
    GraphScreenComponent* component() const { return graph()->component(); }
    // Null for an id that is not drawn, such as a node the filter hides: the cast passes a null
    // item on as null.
    GraphNodeView* nodeView(const QString& id) const {
        return qgraphicsitem_cast<GraphNodeView*>(view()->nodeItem(id));
    }
    NodeWidget* nodeWidget(const QString& id) const {
        GraphNodeView* node = nodeView(id);
        return node != nullptr ? node->nodeWidget() : nullptr;
    }
    // What the viewer shows now. It can differ from currentScale(), which is the scale the
    // double-click steps count from and which wheel zoom leaves alone.
    ViewTransform transform() const { return lastViewController->transform(); }
    qreal currentScale() const { return lastViewController->currentScale(); }

    // Presses and moves sent to the native window pass through Qt's own delivery to the widget
    // under the point, so the tests cover that path as well.
    QWindow* handle() const { return window->windowHandle(); }
    // A point of the viewport in the window.
    QPoint inWindow(const QPointF& viewportPoint) const { return test::windowPointOf(view(), viewportPoint); }
    // The inverse of inWindow(), up to whole pixels. mapFrom() requires the window to be an
    // ancestor of the viewport.
    QPointF inViewport(const QPoint& windowPoint) const {
        return QPointF(view()->viewport()->mapFrom(window.get(), windowPoint));
    }
    // The centre of an item, in the window.
    QPoint centreOf(const QGraphicsItem* item) const { return test::windowCentreOf(view(), item); }
    QPoint global(const QPoint& windowPoint) const { return window->mapToGlobal(windowPoint); }

    void click(const QPoint& at, Qt::MouseButton button = Qt::LeftButton) { test::clickInWindowOf(view(), at, button); }
    void doubleClick(const QPoint& at) { test::doubleClickInWindowOf(view(), at); }

    // Makes the graph's space `width` wide.
    void resizeGraphTo(int width) {
        // Whatever the window holds beside the graph is taken as constant: with a window of 1000
        // and a graph of 900, asking for 500 resizes the window to 600.
        const int around = window->width() - component()->width();
        window->resize(width + around, window->height());
        settle();
        // Catches a layout that did not follow, for instance because of a minimum width. The
        // assertion returns from this helper only, so the calling test goes on after a failure.
        ASSERT_EQ(component()->width(), width);
    }

    QString location() const { return router->currentLocation(); }
    QString graphLocation() const { return GraphRouteData{test::kGraphProject, QString()}.path(); }
};

TEST_F(GraphViewTest, TheViewerShowsTheControllersTransformToTheSubPixel) {
    open(test::boilerHouse());
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(graph()->objectName(), QStringLiteral("graphScreen"));
    // Without scroll bars the viewport keeps its size at any zoom, and panning is left to the
    // transform alone.
    EXPECT_EQ(view()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The cases mix identity, fractional scales, large and negative offsets and sub-pixel offsets,
    // so a view that rounds its translation to whole pixels fails.
    for (const ViewTransform& shown :
         {ViewTransform{1.0, QPointF()}, ViewTransform{0.37, QPointF(123.4, -56.7)},
          ViewTransform{1.2, QPointF(-2000.25, 3000.5)}, ViewTransform{0.1, QPointF(0.5, 0.25)}}) {
        SCOPED_TRACE(::testing::PrintToString(shown));
        lastViewController->setTransform(shown);
        for (const QPointF& point : {QPointF(0, 0), QPointF(250.5, 117), QPointF(1000, -40)}) {
            // For the scale 0.37 and the translation (123.4, -56.7), the point (250.5, 117) lands
            // at (216.085, -13.41).
            const QPointF expected = shown.map(point);
            const QPointF mapped = view()->viewportTransform().map(point);
            EXPECT_NEAR(mapped.x(), expected.x(), 1e-6);
            EXPECT_NEAR(mapped.y(), expected.y(), 1e-6);
            // mapFromScene() returns whole pixels, so it is compared with the rounded point, (216,
            // -13) in the example above; the fractions are checked through viewportTransform().
            EXPECT_EQ(view()->mapFromScene(point), expected.toPoint());
            // The way back starts from a whole pixel, so the expected value inverts the rounded
            // point too. At the scale 0.1 half a pixel is 5 graph units, far beyond the tolerance.
            EXPECT_NEAR(view()->mapFromScreen(QPointF(view()->viewport()->mapToGlobal(expected.toPoint()))).x(),
                        shown.inverted(expected.toPoint()).x(), 1e-6);
        }
    }
}

TEST_F(GraphViewTest, WheelAndPinchZoomAroundThePointerWithinTheirLimitsAndAScrollPans) {
    // The wide window lets the graph fit, so no fitting changes the transform that the next line
    // requires to be the identity.
    open(test::boilerHouse(), QStringLiteral("Route name"), QSize(2400, 720));
    ASSERT_EQ(transform(), ViewTransform{});
    const QPointF pointer(300, 200);
    // The graph point that must stay under the pointer through all the zooming below. It is taken
    // once, so errors that add up over many notches would show.
    const QPointF underPointer = transform().inverted(pointer);
    // Sends one wheel event at the pointer. An empty pixel delta stands for a mouse wheel, which
    // zooms; a given pixel delta stands for a scroll, which pans.
    auto wheel = [this, pointer](QPoint pixels, QPoint angle) {
        QWheelEvent event(pointer, QPointF(view()->viewport()->mapToGlobal(pointer.toPoint())), pixels, angle,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view()->viewport(), &event);
    };

    wheel(QPoint(), QPoint(0, -120));
    // The zoom is exponential in the wheel angle, so equal turns multiply the scale by equal
    // factors and a turn back undoes a turn. A negative angle makes the graph smaller.
    EXPECT_NEAR(transform().scale, std::exp(-120 / LayeredGraphView::kWheelZoomDivisor), 1e-9);
    // More notches than the way to the upper limit needs. The surplus ones must neither pass 1.2
    // nor shift the graph under the pointer.
    for (int notch = 0; notch < 20; ++notch) {
        wheel(QPoint(), QPoint(0, 120));
    }
    EXPECT_DOUBLE_EQ(transform().scale, 1.2);
    EXPECT_NEAR(transform().map(underPointer).x(), pointer.x(), 1e-6);
    EXPECT_NEAR(transform().map(underPointer).y(), pointer.y(), 1e-6);
    // From 1.2 down to 0.1 is a factor of 12, hence more notches than on the way up.
    for (int notch = 0; notch < 40; ++notch) {
        wheel(QPoint(), QPoint(0, -120));
    }
    EXPECT_DOUBLE_EQ(transform().scale, 0.1);
    EXPECT_NEAR(transform().map(underPointer).x(), pointer.x(), 1e-6);
    // The user's zoom is not a zoom step: the next double click still counts from where the steps were.
    EXPECT_DOUBLE_EQ(currentScale(), 1.0);

    // The value of a native zoom gesture is a relative change, so 1.0 doubles the scale: 0.1 * (1
    // + 1.0) = 0.2.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, pointer, pointer,
                              QPointF(view()->viewport()->mapToGlobal(pointer.toPoint())), 1.0, QPointF());
    QCoreApplication::sendEvent(view()->viewport(), &pinch);
    EXPECT_NEAR(transform().scale, 0.2, 1e-9);
    EXPECT_NEAR(transform().map(underPointer).x(), pointer.x(), 1e-6);

    const ViewTransform before = transform();
    // Both deltas are given, and the pixel delta wins: the translation moves by exactly those
    // pixels and the angle, which alone would zoom, has no effect.
    wheel(QPoint(30, -20), QPoint(0, -120));
    EXPECT_DOUBLE_EQ(transform().scale, before.scale);
    EXPECT_EQ(transform().translation, before.translation + QPointF(30, -20));

    // A drag on the background pans by the pointer's way.
    const QPoint from = inWindow(QPointF(20, 300));
    // Press, move and release are sent separately, so that the pointer travels between press and
    // release and the gesture counts as a drag rather than a tap.
    QTest::mousePress(handle(), Qt::LeftButton, {}, from);
    QTest::mouseMove(handle(), from + QPoint(40, 25));
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, from + QPoint(40, 25));
    settle();
    // Both pans add up from the state before them: 30 + 40 = 70 across and -20 + 25 = 5 down.
    EXPECT_EQ(transform().translation, before.translation + QPointF(70, 5));
    // Neither the zooming nor the drag may count as a tap that opens a node's details.
    EXPECT_EQ(location(), graphLocation());
}

TEST_F(GraphViewTest, DoubleClicksStepTheZoomAndBringTheClickedPointToTheMiddleOfTheViewer) {
    // Narrower than the view: no fit, the steps count from 1.
    open(chain(2, 40).nodes);
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(transform(), ViewTransform{});
    EXPECT_DOUBLE_EQ(currentScale(), 1.0);
    // Well off the middle in both directions, so that a zoom around the viewer's centre or around
    // the pointer would not pass for one that centres the clicked point.
    const QPoint press = inWindow(QPointF(view()->width() * 0.7, view()->height() * 0.3));
    // Steps of 0.4 that begin again at 0.3. From 1.0 the next would be 1.4, which is too far, so
    // the first double click gives 0.3; then come 0.7 and 1.1, and after that 0.3 again.
    for (const qreal expected : {0.3, 0.7, 1.1, 0.3}) {
        SCOPED_TRACE(expected);
        // Taken anew on each pass, because the previous step moved the graph and another graph
        // point now lies under the same window point.
        const QPointF graphPoint = transform().inverted(inViewport(press));
        doubleClick(press);
        // The step scale takes its new value at once, before the glide has run; the shown
        // transform reaches it after the 300 ms advanced below.
        EXPECT_NEAR(currentScale(), expected, 1e-9);
        scheduler->advance(300ms);
        test::drainEventLoop();
        EXPECT_NEAR(transform().scale, expected, 1e-9);
        // The viewer's own middle, not the window's.
        const QPointF landed = transform().map(graphPoint);
        EXPECT_NEAR(landed.x(), view()->width() / 2.0, 1e-6);
        EXPECT_NEAR(landed.y(), view()->height() / 2.0, 1e-6);
    }
    settle();
    EXPECT_EQ(location(), graphLocation());
}

TEST_F(GraphViewTest, AWideTreeIsFittedIntoTheWidthOnceUntilItsNodesOrTheWidthChange) {
    // Five nodes whose names measure 300, in a view wide enough for them at first.
    const Chain tree =
        chain(5, 300, {NodeType::main, NodeType::system, NodeType::subsystem, NodeType::item, NodeType::part});
    useWidths(tree.widths);
    open(tree.nodes, QStringLiteral("Route name"), QSize(4000, 720));
    ASSERT_NE(graph(), nullptr);
    const qreal graphWidth = view()->contentSize().width();
    // The bounds keep the test meaningful: the graph must fit the 4000 wide window at first and be
    // wide enough that rounding to whole pixels hardly changes the scale.
    ASSERT_GT(graphWidth, 1500);
    ASSERT_LT(graphWidth, 3900);

    // Not wider than the width less 32: the transform stays.
    resizeGraphTo(static_cast<int>(std::ceil(graphWidth)) + 32);
    // The boundary case: the width is the graph's, rounded up to a whole pixel, plus the margin of
    // 32, so the graph just fits and must not be scaled.
    EXPECT_EQ(transform(), ViewTransform{});
    EXPECT_DOUBLE_EQ(currentScale(), 1.0);

    // Twice the usable width: half the scale, centred, 16 below the top.
    const int width = static_cast<int>(graphWidth / 2) + 32;
    resizeGraphTo(width);
    // The usable width was cut to a whole number, which makes this slightly less than 0.5. The
    // difference is below 1 / graphWidth, so under 1 / 1500 or about 0.0007, within the tolerance
    // of the next line.
    const qreal half = (width - 32) / graphWidth;
    EXPECT_NEAR(half, 0.5, 0.001);
    EXPECT_NEAR(transform().scale, half, 1e-9);
    // The scaled graph fills width - 32, so centring leaves 32 / 2 = 16 at each side.
    EXPECT_NEAR(transform().translation.x(), (width - graphWidth * half) / 2, 1e-9);
    EXPECT_NEAR(transform().translation.x(), 16, 0.5);
    EXPECT_DOUBLE_EQ(transform().translation.y(), 16);
    // Unlike the wheel, a fit also sets the scale that the double-click steps count from.
    EXPECT_NEAR(currentScale(), half, 1e-9);

    // The user's pan and zoom survive states that show the same nodes at the same width.
    lastViewController->setTransform(ViewTransform{0.8, QPointF(-300, 40)});
    // Two kinds of new state follow: one with another active node, and one from a reload that
    // brings the same nodes. Neither may trigger a fit.
    activate(QStringLiteral("c2"));
    detach(lastGraphCubit->loadNodes(test::kGraphProject), QStringLiteral("reload"));
    settle();
    // Makes sure the reload is through; otherwise the unchanged transform would prove nothing.
    ASSERT_EQ(lastGraphCubit->state().status(), GraphStatus::fullyLoaded);
    EXPECT_EQ(transform(), (ViewTransform{0.8, QPointF(-300, 40)}));

    // Another width fits again.
    resizeGraphTo(width + 100);
    EXPECT_NEAR(transform().scale, (width + 100 - 32) / graphWidth, 1e-9);

    // So does another filter: the parts go, the rest is still too wide.
    lastViewController->setTransform(ViewTransform{0.8, QPointF(-300, 40)});
    // With false the given type itself is hidden too, so the types before it remain, here four
    // nodes. With true, as in other tests, the types up to and including the given one are shown.
    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::part, false);
    settle();
    ASSERT_EQ(view()->nodeItems().size(), 4);
    // The fit must use the width of the filtered graph. Measuring against the old, wider layout
    // would give a scale that is too small.
    const qreal filteredWidth = view()->contentSize().width();
    EXPECT_LT(filteredWidth, graphWidth);
    EXPECT_NEAR(transform().scale, (width + 100 - 32) / filteredWidth, 1e-9);
    EXPECT_DOUBLE_EQ(transform().translation.y(), 16);
}

TEST_F(GraphViewTest, ATreeTwentyTimesTooWideIsShownAtATenthFromTheLeft) {
    const Chain tree = chain(50, 1000);
    useWidths(tree.widths);
    open(tree.nodes, QStringLiteral("Route name"), QSize(900, 720));
    const qreal graphWidth = view()->contentSize().width();
    // A ratio above 20 asks for a fitted scale below 0.05, so the lower limit of 0.1 must take
    // over.
    ASSERT_GT(graphWidth / (component()->width() - 32), 20);
    EXPECT_DOUBLE_EQ(transform().scale, 0.1);
    EXPECT_GE(transform().translation.x(), 0);
    // At 0.1 the graph is still more than twice the usable width, so plain centring would give a
    // negative offset and push the first nodes out of view. The offset therefore stops at 0 and
    // the graph starts at the left edge.
    EXPECT_DOUBLE_EQ(transform().translation.x(), std::max(0.0, (component()->width() - graphWidth * 0.1) / 2));
    EXPECT_DOUBLE_EQ(transform().translation.y(), 16);
    EXPECT_DOUBLE_EQ(currentScale(), 0.1);
    // The next step counts from the fitted scale.
    doubleClick(inWindow(QPointF(100, 100)));
    // 0.1 plus the step of 0.4.
    EXPECT_NEAR(currentScale(), 0.5, 1e-9);
}

// A filter that leaves a graph narrow enough shows it at full size again, not at the scale the wider
// graph was fitted to; a graph that fits is otherwise left where the user put it.
TEST_F(GraphViewTest, AfterAFilterChangeTheGraphIsFittedAgainAlsoWhenItNowFits) {
    const Chain tree =
        chain(5, 300, {NodeType::main, NodeType::system, NodeType::subsystem, NodeType::item, NodeType::part});
    useWidths(tree.widths);
    open(tree.nodes, QStringLiteral("Route name"), QSize(900, 720));
    ASSERT_NE(graph(), nullptr);
    // If the whole chain fitted already, the return to full size below would prove nothing.
    ASSERT_LT(transform().scale, 1.0) << "the whole chain is wider than the view";

    // Main and system alone fit: back to full size, where the graph starts.
    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::system, true);
    settle();
    ASSERT_EQ(view()->nodeItems().size(), 2);
    // States the condition under which no scaling is needed, so a failure of the next check points
    // at the fit and not at the test's widths.
    ASSERT_LE(view()->contentSize().width(), component()->width() - 32);
    EXPECT_EQ(transform(), ViewTransform{});
    EXPECT_DOUBLE_EQ(currentScale(), 1.0);

    // All again: fitted again.
    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::part, true);
    settle();
    EXPECT_LT(transform().scale, 1.0);

    // The user's own view of a graph that fits stays while the nodes change, and goes with the filter.
    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::system, true);
    settle();
    // A view that no fit would produce, so it can be seen whether it is kept.
    lastViewController->setTransform(ViewTransform{0.8, QPointF(40, 30)});
    // The id and the child stay, only the name changes, so the graph really changes on the reload.
    // The new name has no given width and measures 1 per character, 20 in all, so the graph still
    // fits.
    stack.repository->nodes[1] = test::graphNode(QStringLiteral("c1"), NodeType::system, {QStringLiteral("c2")},
                                                 QStringLiteral("Chain node 1 renamed"));
    detach(lastGraphCubit->loadNodes(test::kGraphProject), QStringLiteral("reload"));
    settle();
    EXPECT_EQ(transform(), (ViewTransform{0.8, QPointF(40, 30)}));
    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::main, true);
    settle();
    // The filter now leaves the main node alone, and the view set above gives way to the identity.
    EXPECT_EQ(transform(), ViewTransform{});
}

// A very long name is cut to two lines with an ellipsis and does not widen its node past the limit, so
// a fitted graph stays readable; the whole name shows as the tooltip and to assistive technology.
TEST_F(GraphViewTest, AVeryLongNameTakesTwoLinesAtMostAndEndsWithAnEllipsis) {
    // Real font metrics are needed here, because wrapping and cutting are checked against the
    // widths of the painted glyphs.
    textMeasurer = nullptr;
    // Far longer than two lines can hold, and the 300 letters at its end offer no place for a
    // break.
    const QString longName = QStringLiteral("Main feed water pump of the northern boiler house with its drive ") +
                             QString(300, QLatin1Char('x'));
    QList<Node> tree = test::boilerHouse();
    // Takes the place of item1 in the tree and keeps its id and its child, so the links to its
    // parent and its part stay whole.
    tree[4] = test::graphNode(QStringLiteral("item1"), NodeType::item, {QStringLiteral("part1")}, longName);
    open(tree);
    NodeWidget* node = nodeWidget(QStringLiteral("item1"));
    ASSERT_NE(node, nullptr);
    EXPECT_LE(nodeView(QStringLiteral("item1"))->boundingRect().width(),
              GraphNodeSizer::kMaxNameWidth + GraphNodeSizer::kNamePadding);
    const QStringList lines = node->box()->shownLines();
    ASSERT_EQ(lines.size(), 2);
    // The first line must be an unaltered beginning of the name; the ellipsis may appear only on
    // the second.
    EXPECT_TRUE(longName.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    const QFontMetricsF metrics(GraphNodeStyles::nodeTextStyle());
    // What is left for text once the margin and the border are taken off at both sides of the box.
    const qreal room = node->box()->width() - 2 * (NodeBoxWidget::kHorizontalMargin + NodeBoxWidget::kBorderWidth);
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), room + 0.5) << line.toStdString();
    }
    // Two lines fit the box's height.
    EXPECT_LE(2 * metrics.height(), NodeBoxWidget::kHeight - 2 * NodeBoxWidget::kBorderWidth);
    EXPECT_EQ(node->box()->toolTip(), longName);
    // Assistive technology gets the whole name, not the cut one. The text is a message key with
    // its arguments rather than a translated sentence.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(nodeView(QStringLiteral("item1")))->text(QAccessible::Name),
              QStringLiteral("graphList.graphNode(type: item, name: %1)").arg(longName));
    // A short name keeps its one line.
    EXPECT_EQ(nodeWidget(QStringLiteral("sys1"))->box()->shownLines(), QStringList{QStringLiteral("Feed water")});
    test::saveGrab(window.get(), QStringLiteral("graph_view_long_name"));
}

TEST_F(GraphViewTest, TheFilterShowsTheTypesUpToItsOwnWithEdgesOnlyBetweenShownNodes) {
    open(test::boilerHouse());
    ASSERT_NE(graph(), nullptr);
    QStringList shown;
    for (const NodeInput& input : view()->inputs()) {
        shown << input.id;
    }
    // The order counts here, not just the set: edges refer to their nodes by the index in this
    // list.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("main"), QStringLiteral("sys1"), QStringLiteral("sys2"),
                                  QStringLiteral("sub1"), QStringLiteral("item1"), QStringLiteral("part1")}));
    EXPECT_EQ(view()->nodeItems().size(), 6);
    // In a tree every node but the root has one edge to its parent, so six nodes give five.
    EXPECT_EQ(view()->edgeItems().size(), 5);
    // 100 is the least width of a node; the names here measure only a few units.
    EXPECT_DOUBLE_EQ(nodeView(QStringLiteral("sys1"))->boundingRect().width(), 100);
    // The button is 34 wide, so centring gives (100 - 34) / 2 = 33. The box spans 20 to 72 in
    // height, and a gap of 6 puts the button at 78.
    EXPECT_EQ(nodeWidget(QStringLiteral("sys1"))->plusButton()->pos(), QPointF(33, 78)) << "centred below the box";
    for (QGraphicsPathItem* edge : view()->edgeItems()) {
        EXPECT_EQ(edge->pen().color(), QColor::fromRgba(0xFF8D8D8D));
        // A path item with a brush would fill the area its curve encloses, so an edge must have a
        // pen only.
        EXPECT_EQ(edge->brush().style(), Qt::NoBrush);
    }

    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::system, true);
    settle();
    EXPECT_EQ(view()->nodeItems().size(), 3);
    EXPECT_EQ(view()->nodeItem(QStringLiteral("sub1")), nullptr);
    EXPECT_EQ(view()->edgeItems().size(), 2);
    // With sub1 hidden, an edge from a system would lead to a node that is not drawn, so both
    // remaining edges must start at main.
    for (const LaidOutEdge& edge : view()->layoutResult().edges) {
        EXPECT_EQ(view()->inputs()[edge.parent].id, QStringLiteral("main"));
    }
    // Its children hidden, the system gets the plus button's room at its right.
    GraphNodeView* system = nodeView(QStringLiteral("sys1"));
    ASSERT_NE(system, nullptr);
    // 100 for the box and 40 for the room at its right.
    EXPECT_DOUBLE_EQ(system->boundingRect().width(), 140);
    // A gap of 6 after the box gives 100 + 6 = 106, and centring on its height gives 20 + (52 -
    // 34) / 2 = 29.
    EXPECT_EQ(system->nodeWidget()->plusButton()->pos(), QPointF(106, 29));
    // The label row keeps the box's width and does not reach over the room for the plus button.
    EXPECT_DOUBLE_EQ(system->nodeWidget()->label()->boundingRect().width(), 100);
    test::saveGrab(window.get(), QStringLiteral("graph_view_filter_system"));
}

TEST_F(GraphViewTest, TheCutSubtreeIsDimmedAsSoonAsTheClipboardChangesAndTheActiveNodeIsOutlined) {
    textMeasurer = nullptr;
    open(test::boilerHouse());
    // Collects the ids of the cut nodes in drawing order and checks on the way that the opacity of
    // every node agrees with its cut flag, so each call covers the undimmed nodes too.
    auto dimmed = [this] {
        QStringList ids;
        for (QGraphicsItem* item : view()->nodeItems()) {
            auto* node = qgraphicsitem_cast<GraphNodeView*>(item);
            if (node->nodeWidget()->isCut()) {
                EXPECT_DOUBLE_EQ(node->nodeWidget()->opacity(), 0.4);
                ids << node->nodeId();
            } else {
                EXPECT_DOUBLE_EQ(node->nodeWidget()->opacity(), 1.0);
            }
        }
        return ids;
    };
    EXPECT_EQ(dimmed(), QStringList{});

    clipboard->cutNode(QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem, QStringLiteral("sys1"),
                       test::kGraphProject);
    // Only pending events are run and no time is advanced, so the dimming must not wait for a
    // timer or a reload.
    test::drainEventLoop();
    // Only sub1 was cut; the item and the part are dimmed as its descendants.
    EXPECT_EQ(dimmed(), (QStringList{QStringLiteral("sub1"), QStringLiteral("item1"), QStringLiteral("part1")}));

    clipboard->cutNode(QStringLiteral("sys2"), QStringLiteral("Heating"), NodeType::system, QStringLiteral("main"),
                       test::kGraphProject);
    test::drainEventLoop();
    // A second cut replaces the first, so the earlier subtree returns to full opacity.
    EXPECT_EQ(dimmed(), QStringList{QStringLiteral("sys2")});
    clipboard->clear();
    test::drainEventLoop();
    EXPECT_EQ(dimmed(), QStringList{});

    activate(QStringLiteral("sys1"));
    for (QGraphicsItem* item : view()->nodeItems()) {
        auto* node = qgraphicsitem_cast<GraphNodeView*>(item);
        const bool active = node->nodeId() == QLatin1String("sys1");
        SCOPED_TRACE(node->nodeId().toStdString());
        EXPECT_EQ(node->nodeWidget()->isActive(), active);
        // An inactive node has a border in its own fill colour, so it shows no outline yet keeps
        // the same size when it becomes active.
        EXPECT_EQ(node->nodeWidget()->box()->borderColor(),
                  active ? QColor::fromRgba(0xFF343CDD) : node->nodeWidget()->box()->fillColor());
        EXPECT_EQ(node->nodeWidget()->label()->color(), QColor::fromRgba(active ? 0xFF343CDD : 0xFF4B5565));
    }
    // Cuts a node below the active one, so that the grab shows the outline and the dimming
    // together.
    clipboard->cutNode(QStringLiteral("sub1"), QStringLiteral("Pumps"), NodeType::subsystem, QStringLiteral("sys1"),
                       test::kGraphProject);
    test::drainEventLoop();
    test::saveGrab(window.get(), QStringLiteral("graph_view_active_and_cut"));
}

TEST_F(GraphViewTest, NodeBoxesLabelsAndButtonsTakeTheirTypesLook) {
    // Measured with the fonts they are painted in, the names fit their boxes.
    textMeasurer = nullptr;
    open(test::boilerHouse());
    struct Case {
        const char* id;
        QRgb fill;
        QRgb text;
        qreal radius;
        bool hasPlus;
    };
    // The radius 26 is half the box height of 52, which rounds the ends of the main node fully. A
    // part takes no children, so it has no plus button.
    for (const Case& c :
         {Case{"main", 0xFFDC3C20, 0xFFFFFFFF, 26, true}, Case{"sys1", 0xFFEEC43F, 0xFF0B1031, 10, true},
          Case{"sub1", 0xFF5770BF, 0xFFFFFFFF, 10, true}, Case{"item1", 0xFF84AB54, 0xFFFFFFFF, 10, true},
          Case{"part1", 0xFF8D8D8D, 0xFFFFFFFF, 10, false}}) {
        SCOPED_TRACE(c.id);
        NodeWidget* node = nodeWidget(QLatin1String(c.id));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->box()->fillColor(), QColor::fromRgba(c.fill));
        EXPECT_EQ(node->box()->borderColor(), QColor::fromRgba(c.fill));
        EXPECT_EQ(node->box()->textColor(), QColor::fromRgba(c.text));
        EXPECT_DOUBLE_EQ(node->box()->cornerRadius(), c.radius);
        // The box starts 20 below the node's top, beneath the label row that stands at (0, 0).
        EXPECT_EQ(node->box()->pos(), QPointF(0, 20));
        EXPECT_DOUBLE_EQ(node->box()->boundingRect().height(), 52);
        // Only the lower bound is checked, since the real widths depend on the fonts present.
        EXPECT_GE(node->box()->width(), 100);
        EXPECT_EQ(node->label()->pos(), QPointF(0, 0));
        EXPECT_EQ(node->label()->moreButton()->objectName(), QStringLiteral("nodeMoreButton_") + QLatin1String(c.id));
        EXPECT_EQ(node->plusButton() != nullptr, c.hasPlus);
        if (node->plusButton() != nullptr) {
            EXPECT_EQ(node->plusButton()->objectName(), QStringLiteral("nodePlusButton_") + QLatin1String(c.id));
            EXPECT_EQ(node->plusButton()->boundingRect().size(), QSizeF(34, 34));
        }
        EXPECT_EQ(node->box()->shownText(), lastGraphCubit->state().nodes().value(QLatin1String(c.id))->name().value());
        // The node's view is the one its key leads to.
        const std::shared_ptr<NodeViewKey> key = NodeKeyManager::instance().keyFor(QLatin1String(c.id));
        // Asserted before use, because a missing key would otherwise crash the test rather than
        // fail it; the optional rectangle is handled likewise.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->view(), nodeView(QLatin1String(c.id)));
        ASSERT_TRUE(view()->nodeRect(*key).has_value());
        EXPECT_EQ(*view()->nodeRect(*key), nodeView(QLatin1String(c.id))->sceneBoundingRect());
    }
}

// A label wider than the name widens the node, and the box with it: the edges leave from the box's right
// side, the plus button stands centred below it or in the room at its right, the options button at its
// right end.
TEST_F(GraphViewTest, ALabelWiderThanTheNameWidensTheBoxWithItsNode) {
    // The given widths belong to label texts, not to node names. The names keep their small
    // default widths, so the labels decide how wide the nodes become.
    useWidths({{QStringLiteral("subsystem 1"), 150}, {QStringLiteral("system 1"), 150}});
    open(test::boilerHouse());
    ASSERT_NE(graph(), nullptr);
    struct Case {
        const char* id;
        qreal nodeWidth;
        QPointF plus;
    };
    // 150 + 20 for the label row; 40 more for a node without children.
    for (const Case& c : {Case{"sub1", 170, QPointF(68, 78)}, Case{"sys2", 210, QPointF(176, 29)}}) {
        SCOPED_TRACE(c.id);
        GraphNodeView* node = nodeView(QLatin1String(c.id));
        ASSERT_NE(node, nullptr);
        // sub1 has a child, so 150 + 20 = 170 is all it needs. sys2 has none and gets 40 more at
        // its right for the plus button, 210 in all.
        EXPECT_DOUBLE_EQ(node->boundingRect().width(), c.nodeWidth);
        EXPECT_DOUBLE_EQ(node->nodeWidget()->box()->width(), 170);
        // Below the box the button stands at 170 / 2 - 34 / 2 = 68; at its right it stands at 170
        // + 6 = 176.
        EXPECT_EQ(node->nodeWidget()->plusButton()->pos(), c.plus);
        EXPECT_DOUBLE_EQ(node->nodeWidget()->label()->moreButton()->pos().x() + NodeMoreButton::kSize, 170);
    }
    const QRectF box = nodeWidget(QStringLiteral("sub1"))->box()->sceneBoundingRect();
    // Makes the test fail if no edge leaves sub1; without it the loop could pass with nothing
    // compared.
    bool found = false;
    for (const LaidOutEdge& edge : view()->layoutResult().edges) {
        if (view()->inputs()[edge.parent].id == QLatin1String("sub1")) {
            found = true;
            // Both values are in scene coordinates. An edge laid out from the width the name alone
            // needs would begin inside the widened box.
            EXPECT_DOUBLE_EQ(edge.points.front().x(), box.right());
        }
    }
    EXPECT_TRUE(found);
}

// A cycle and a second parent, as peers' concurrent moves may leave them: every node is drawn once.
TEST_F(GraphViewTest, CyclesAndSecondParentsDrawEachNodeOnce) {
    // Here a and b contain each other, c is listed under both main and a, and x and y form a cycle
    // that cannot be reached from main.
    open({
        test::graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("a"), QStringLiteral("c")}),
        test::graphNode(QStringLiteral("a"), NodeType::system, {QStringLiteral("b"), QStringLiteral("c")}),
        test::graphNode(QStringLiteral("b"), NodeType::subsystem, {QStringLiteral("a")}),
        test::graphNode(QStringLiteral("c"), NodeType::subsystem),
        test::graphNode(QStringLiteral("x"), NodeType::item, {QStringLiteral("y")}),
        test::graphNode(QStringLiteral("y"), NodeType::item, {QStringLiteral("x")}),
    });
    ASSERT_NE(graph(), nullptr);
    QStringList drawn;
    for (QGraphicsItem* item : view()->nodeItems()) {
        drawn << qgraphicsitem_cast<GraphNodeView*>(item)->nodeId();
    }
    // Sorting makes the check independent of the drawing order but keeps duplicates, so a node
    // drawn twice still fails it.
    drawn.sort();
    EXPECT_EQ(drawn, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("main"),
                                  QStringLiteral("x"), QStringLiteral("y")}));
    // Seven links are listed, but a node keeps at most one parent edge. The group around main and
    // the pair x and y each have a node without one, which leaves 6 - 2 = 4 at most.
    EXPECT_LE(view()->edgeItems().size(), 4);
}

TEST_F(GraphViewTest, TheNodesButtonsAndGesturesLeadToTheNodeActions) {
    open(test::boilerHouse());
    ASSERT_NE(graph(), nullptr);

    // The plus button of the main node offers a system, that of a system the choice of what to add.
    click(centreOf(nodeWidget(QStringLiteral("main"))->plusButton()));
    // Runs the pending events without letting the interval pass, so the tap is delivered but still
    // held back in case a second click follows.
    test::drainEventLoop();
    EXPECT_EQ(openSheet(), nullptr) << "a tap waits out the double-click interval";
    settle();
    ASSERT_NE(openSheet(), nullptr);
    BottomSheet::of(openSheet())->dismiss();
    settle();
    click(centreOf(nodeWidget(QStringLiteral("sys2"))->plusButton()));
    settle();
    QWidget* choice = find(QStringLiteral("nodeOptionsSheet"));
    ASSERT_NE(choice, nullptr);
    BottomSheet::of(choice)->dismiss();
    settle();
    EXPECT_EQ(nodeWidget(QStringLiteral("part1"))->plusButton(), nullptr);

    // The options button opens the node menu on press, where it was pressed.
    NodeMoreButton* more = nodeWidget(QStringLiteral("sys1"))->label()->moreButton();
    const QPoint press = centreOf(more);
    // Only the press is sent, so the menu must be there before the button is released.
    QTest::mousePress(handle(), Qt::LeftButton, {}, press);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("nodeOptionsMenu"));
    const int margin = DropdownMenuStyle::kShadowMargin;
    // The menu widget is larger than its visible panel by the shadow margin on every side. The
    // place is therefore worked out for the panel's size and then moved back by the margin to get
    // the widget's own corner.
    EXPECT_EQ(menu->pos(), dropdownMenuPanelPosition(QRect(window->mapToGlobal(QPoint()), window->size()),
                                                     global(press), menu->sizeHint() - QSize(2 * margin, 2 * margin)) -
                               QPoint(margin, margin));
    closeMenus();
    // The release comes after the menu has closed and must not count as a tap on the node.
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, press);
    settle();
    EXPECT_EQ(location(), graphLocation());

    // A right click and a long press on a node open its menu.
    const QPoint onBox = centreOf(nodeWidget(QStringLiteral("item1"))->box());
    click(onBox, Qt::RightButton);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_TRUE(menuTexts(openMenu()).contains(QStringLiteral("information")));
    closeMenus();
    QTest::mousePress(handle(), Qt::LeftButton, {}, onBox);
    // A long press takes 500 ms: at 499 nothing may open yet, and the next millisecond opens the
    // menu.
    scheduler->advance(499ms);
    EXPECT_EQ(openMenu(), nullptr);
    scheduler->advance(1ms);
    ASSERT_NE(openMenu(), nullptr);
    closeMenus();
    QTest::mouseRelease(handle(), Qt::LeftButton, {}, onBox);
    settle();
    EXPECT_EQ(location(), graphLocation()) << "a long press is not a tap";

    // A double click on a node zooms and opens nothing.
    doubleClick(onBox);
    settle();
    // From the step scale 1.0 the first step is 0.3, which shows that the click was taken as a
    // zoom.
    EXPECT_DOUBLE_EQ(currentScale(), 0.3);
    EXPECT_EQ(location(), graphLocation());

    // A tap clears the active node and opens the node's details.
    activate(QStringLiteral("sys1"));
    // The centre is worked out again, because the zoom to 0.3 has moved the node away from the
    // point in onBox.
    click(centreOf(nodeWidget(QStringLiteral("item1"))->box()));
    settle();
    EXPECT_EQ(location(), QStringLiteral("/node/item1"));
    EXPECT_EQ(lastGraphCubit->state().activeNodeId(), QString());
}

TEST_F(GraphViewTest, TheNodesButtonsAreNamedButtonsForAssistiveTechnology) {
    open(test::boilerHouse());
    const QList<test::AccessibleNode> tree = test::accessibleTree(view());
    // Indexed by object name, so that a button is found by its node's id wherever it stands in the
    // tree.
    QHash<QString, test::AccessibleNode> byName;
    for (const test::AccessibleNode& node : tree) {
        byName.insert(node.objectName, node);
    }
    ASSERT_TRUE(byName.contains(QStringLiteral("layeredGraphView")));
    EXPECT_EQ(byName.value(QStringLiteral("layeredGraphView")).name, QStringLiteral("graphList.graphArea"));
    EXPECT_EQ(byName.value(QStringLiteral("layeredGraphView")).role, QAccessible::List);
    for (const char* id : {"main", "sys1", "sys2", "sub1", "item1", "part1"}) {
        SCOPED_TRACE(id);
        const QString name = lastGraphCubit->state().nodes().value(QLatin1String(id))->name().value();
        const QString more = QStringLiteral("nodeMoreButton_") + QLatin1String(id);
        ASSERT_TRUE(byName.contains(more));
        EXPECT_EQ(byName.value(more).name, QStringLiteral("graphList.nodeOptions(name: %1)").arg(name));
        EXPECT_EQ(byName.value(more).role, QAccessible::Button);
        EXPECT_TRUE(byName.value(more).actions.contains(QAccessibleActionInterface::pressAction()));
        // The parent an element reports must be the one that lists it as a child, or a screen
        // reader would lose its way in the tree.
        EXPECT_FALSE(byName.value(more).parentMismatch);
        const QString plus = QStringLiteral("nodePlusButton_") + QLatin1String(id);
        // Holds in both directions: the part must not offer a plus button, and every other node
        // must.
        EXPECT_EQ(byName.contains(plus), QLatin1String(id) != QLatin1String("part1"));
        if (byName.contains(plus)) {
            EXPECT_EQ(byName.value(plus).name, QStringLiteral("graphList.addChild(name: %1)").arg(name));
            EXPECT_EQ(byName.value(plus).role, QAccessible::Button);
            EXPECT_FALSE(byName.value(plus).parentMismatch);
        }
    }
    EXPECT_EQ(test::unnamedControls(tree), QStringList{});
    // The buttons carry the node's name, so two of them in a group can be told apart by name
    // alone.
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList{});

    // Pressing through the interface acts like a tap.
    QAccessibleInterface* plus =
        QAccessible::queryAccessibleInterface(nodeWidget(QStringLiteral("main"))->plusButton());
    ASSERT_NE(plus, nullptr);
    // Accessible rectangles are in screen coordinates, so the item's centre is mapped from the
    // window to the screen first.
    EXPECT_EQ(plus->rect().center(), global(centreOf(nodeWidget(QStringLiteral("main"))->plusButton())));
    plus->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_NE(openSheet(), nullptr);
}

// The graph view stays for the states that follow: its content key, fit memory and pan with it.
TEST_F(GraphViewTest, ANewTreeStateKeepsTheGraphViewAndLaysOutOnlyWhenTheShownNodesChange) {
    open(test::boilerHouse());
    GraphScreen* first = graph();
    ASSERT_NE(first, nullptr);
    // Keeping this shared pointer holds the old key alive past the view it belongs to, so
    // comparing it with a later key cannot be misled by a reused address.
    const std::shared_ptr<GraphContentKey> key = component()->contentKey();
    EXPECT_EQ(key->box(), view());
    EXPECT_EQ(lastViewController->contentKey(), key);
    // Pointers to the edge items, not their shapes: the later comparison fails if the edges were
    // rebuilt, even in the same places.
    const QList<QGraphicsPathItem*> edges = view()->edgeItems();

    activate(QStringLiteral("sub1"));
    EXPECT_EQ(graph(), first);
    EXPECT_EQ(component()->contentKey(), key);
    EXPECT_EQ(view()->edgeItems(), edges) << "the active node does not lay the graph out again";

    screen()->interactor()->stateService()->onFilterTypeChanged(NodeType::item, true);
    settle();
    EXPECT_EQ(graph(), first);
    // The part is hidden, so the graph is laid out again, yet in the same graph screen as before.
    EXPECT_EQ(view()->nodeItems().size(), 5);

    // The list mode drops the graph view; back in the graph mode a new one starts.
    screen()->navigationService()->switchView();
    settle();
    EXPECT_EQ(screen()->body()->content()->graphScreen(), nullptr);
    screen()->navigationService()->switchView();
    settle();
    // The old view may be waiting for a deferred delete; running it first is what lets the check
    // on the old key's box mean something.
    test::flushDeletes();
    ASSERT_NE(graph(), nullptr);
    EXPECT_NE(component()->contentKey(), key);
    // The old key outlives its view and reports null instead of a dangling pointer.
    EXPECT_EQ(key->box(), nullptr);
}

TEST_F(GraphViewTest, GlidingToANodeBringsItsCentreToTheMiddleAndClosingDisposesOfTheController) {
    open(test::boilerHouse());
    ASSERT_NE(graph(), nullptr);
    EXPECT_EQ(lastViewController->viewportSize(), std::optional<QSizeF>(QSizeF(component()->size())));
    const std::shared_ptr<NodeViewKey> key = NodeKeyManager::instance().keyFor(QStringLiteral("item1"));
    ASSERT_NE(key, nullptr);
    // The glide finds its target through the node's key, which leads to the view now showing that
    // node.
    screen()->interactor()->animateToNode(*key);
    scheduler->advance(300ms);
    test::drainEventLoop();
    const QPointF centre = nodeView(QStringLiteral("item1"))->sceneBoundingRect().center();
    // Gliding only pans; the scale stays as it was.
    EXPECT_DOUBLE_EQ(transform().scale, 1.0);
    EXPECT_NEAR(transform().map(centre).x(), view()->width() / 2.0, 1e-6);
    EXPECT_NEAR(transform().map(centre).y(), view()->height() / 2.0, 1e-6);

    // A key whose view is gone glides nowhere.
    const ViewTransform before = transform();
    // This key is made here and was never given a view, so there is no rectangle to glide to and
    // the transform must stay, even after the time a glide takes.
    screen()->interactor()->animateToNode(NodeViewKey(QStringLiteral("gone")));
    scheduler->advance(300ms);
    EXPECT_EQ(transform(), before);

    QTest::mouseClick(screen()->body()->appBar()->closeButton(), Qt::LeftButton);
    settle();
    // Runs the deferred deletes of the closed screen before the controller is asked whether it was
    // disposed of.
    test::flushDeletes();
    EXPECT_TRUE(lastViewController->isDisposed());
}

TEST_F(GraphViewTest, AFortyNodeTreeFittedAndZoomedIn) {
    textMeasurer = nullptr;
    QList<Node> tree;
    QStringList systems;
    for (int s = 0; s < 4; ++s) {
        const QString system = QStringLiteral("s%1").arg(s);
        systems << system;
        QStringList subsystems;
        for (int b = 0; b < 2; ++b) {
            const QString subsystem = system + QStringLiteral("b%1").arg(b);
            subsystems << subsystem;
            QStringList items;
            for (int i = 0; i < 2; ++i) {
                const QString item = subsystem + QStringLiteral("i%1").arg(i);
                items << item;
                QStringList parts;
                // All four items of s0 get a part and half of the four in each other system, 4 + 3
                // * 2 = 10 parts. With 16 items, 8 subsystems, 5 systems and the main node that
                // makes 40.
                if ((s + b + i) % 2 == 0 || s == 0) {
                    parts << item + QStringLiteral("p");
                    tree.append(test::graphNode(parts.back(), NodeType::part, {}, QStringLiteral("Seal ring")));
                }
                tree.append(test::graphNode(item, NodeType::item, parts, QStringLiteral("Pump %1").arg(item)));
            }
            tree.append(test::graphNode(subsystem, NodeType::subsystem, items, QStringLiteral("Pumps")));
        }
        tree.append(test::graphNode(system, NodeType::system, subsystems, QStringLiteral("Feed water line %1").arg(s)));
    }
    systems << QStringLiteral("spare");
    tree.append(test::graphNode(QStringLiteral("spare"), NodeType::system, {}, QStringLiteral("Spare")));
    // Added last because it needs the full list of systems, but put in front so that the tree
    // starts with its root.
    tree.prepend(test::graphNode(QStringLiteral("main"), NodeType::main, systems, QStringLiteral("Boiler house")));
    ASSERT_GE(tree.size(), 40);
    open(tree, QStringLiteral("Route name"), QSize(1000, 720));
    ASSERT_NE(graph(), nullptr);
    EXPECT_LT(transform().scale, 1.0);
    test::saveGrab(window.get(), QStringLiteral("graph_view_forty_nodes_fitted"));
    activate(QStringLiteral("s1"));
    // A fixed window point: the graph moves after the first double click, so the second one falls
    // on whatever lies there by then.
    const QPoint at = centreOf(nodeWidget(QStringLiteral("s1b0"))->box());
    doubleClick(at);
    settle();
    doubleClick(at);
    settle();
    // The fitted scale depends on the real fonts, and so does the scale reached after two steps,
    // hence the wide tolerance.
    EXPECT_NEAR(currentScale(), std::min(1.1, transform().scale), 0.5);
    test::saveGrab(window.get(), QStringLiteral("graph_view_forty_nodes_zoomed"));
}

} // namespace
} // namespace tovrin
