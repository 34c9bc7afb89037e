/*
 * Draws a laid-out graph of nodes and edges and lets pointer, wheel, pinch and keyboard pan it,
 * zoom it and act on its nodes. setInputs runs the layout and fills the scene in graph
 * coordinates; m_shown, written by applyTransform alone, maps those to viewport pixels, and hit
 * tests and focus moves look nodes up in the maps that buildNodes fills. Gestures ask for a new
 * transform through setViewTransform, which goes by way of the controller when there is one.
 * Presses and keys end in signals or button activations, and m_focus with m_keyboardFocus records
 * where the keyboard stands and whether that shows.
 */
#include "features/graph/presentation/widgets/layered_graph_view.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/widgets/graph_node_button.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/graph_view_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyleHints>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace tovrin {

namespace {

// The scene reaches far beyond the graph in every direction, so the scroll bars (never shown) stay at 0
// for any translation and the transform alone places the graph, to the sub-pixel.
constexpr qreal kLayeredSceneReach = 1e6;
// Edges under the nodes.
constexpr qreal kLayeredEdgeZ = 0;
constexpr qreal kLayeredNodeZ = 1;

// A scale of zero has no inverse, which zoomAround and mapFromScreen need, and a NaN or infinite
// value would spread into each later pan or zoom computed from it.
bool isUsableTransform(const ViewTransform& transform) {
    return std::isfinite(transform.scale) && transform.scale > 0 && std::isfinite(transform.translation.x()) &&
           std::isfinite(transform.translation.y());
}

} // namespace

LayeredGraphView::LayeredGraphView(Config config, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QGraphicsView(parent), m_config(std::move(config)), m_scheduler(std::move(scheduler)) {
    installGraphViewAccessibility();
    m_scene = new QGraphicsScene(this);
    // The origin has to lie well inside this rectangle: the scroll bars' ranges come from it, and
    // a value of 0 is only accepted while it is within the range.
    m_scene->setSceneRect(-kLayeredSceneReach, -kLayeredSceneReach, 2 * kLayeredSceneReach, 2 * kLayeredSceneReach);
    setScene(m_scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both anchors off Qt does not scroll by itself on a zoom or a resize. zoomAround works
    // out its own fixed point, and a second correction would shift the graph away from it.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setDragMode(QGraphicsView::NoDrag);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    // The nodes are the view's focus stops; the view takes the keyboard for them.
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held too, so that updateCursor can show the hand over a
    // node.
    viewport()->setMouseTracking(true);
    applyTransform(m_shown);
}

// The timers' callbacks capture this view, so both are dropped here, before the members they use
// are destroyed. The key is detached first so that it no longer refers to the view.
LayeredGraphView::~LayeredGraphView() {
    if (m_contentKey) {
        m_contentKey->detach(this);
    }
    m_longPressTimer = Timer();
    m_tapTimer = Timer();
}

// The old key is detached before the new one is attached, so giving the same key again leaves it
// attached. A null key leaves the view without one.
void LayeredGraphView::setContentKey(std::shared_ptr<GraphContentKey> key) {
    if (m_contentKey) {
        m_contentKey->detach(this);
    }
    m_contentKey = std::move(key);
    if (m_contentKey) {
        m_contentKey->attach(this);
    }
}

// Takes on the new controller's transform at once instead of waiting for its next signal. Null
// only cuts the connection: the last transform stays on screen and setViewTransform then applies
// changes directly.
void LayeredGraphView::setController(GraphViewController* controller) {
    if (m_controller) {
        disconnect(m_controller, nullptr, this, nullptr);
    }
    m_controller = controller;
    if (m_controller) {
        connect(m_controller, &GraphViewController::transformChanged, this,
                [this] { applyTransform(m_controller->transform()); });
        applyTransform(m_controller->transform());
    }
}

// The way in for the view's own pans and zooms. With a controller m_shown is not touched here; it
// changes when transformChanged comes back, so code after this call should not count on the
// requested value having been taken.
void LayeredGraphView::setViewTransform(const ViewTransform& transform) {
    if (!isUsableTransform(transform)) {
        return;
    }
    if (m_controller) {
        m_controller->setTransform(transform);
    } else {
        applyTransform(transform);
    }
}

void LayeredGraphView::applyTransform(const ViewTransform& transform) {
    if (!isUsableTransform(transform)) {
        return;
    }
    m_shown = transform;
    // A graph point p lands at p * scale + translation in the viewport. With scale 2 and
    // translation (10, 5), the point (3, 4) shows at (16, 13).
    setTransform(
        QTransform(transform.scale, 0, 0, transform.scale, transform.translation.x(), transform.translation.y()));
    // Setting the transform recomputes the scroll ranges and may move the values. Any offset left
    // in them would add to the translation and break the mapping that m_shown is used for
    // elsewhere.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void LayeredGraphView::setInputs(const QList<NodeInput>& inputs) {
    // Equal inputs keep the layout and the edge items; only the node items are made again by
    // nodeBuilder. m_hasLayout is tested as well, so a first call with an empty list still runs
    // the layout.
    if (m_hasLayout && inputs == m_inputs) {
        rebuildNodes();
        return;
    }
    m_inputs = inputs;
    m_layout = LayeredTreeLayout::layOut(m_inputs, m_config.layout);
    m_hasLayout = true;
    // A graph too large for the usual reach (a chain of thousands) still fits in the scene.
    const qreal reach = std::max(kLayeredSceneReach, 4 * std::max(m_layout.size.width(), m_layout.size.height()));
    // A layout 400,000 units wide gives a reach of 1,600,000, while one of up to 250,000 on its
    // longer side keeps the usual million.
    m_scene->setSceneRect(-reach, -reach, 2 * reach, 2 * reach);
    // The new scene rectangle changed the scroll ranges, so the transform is applied again to
    // bring the bars back to 0.
    applyTransform(m_shown);
    clearNodes();
    for (QGraphicsPathItem* edge : std::as_const(m_edgeItems)) {
        delete edge;
    }
    m_edgeItems.clear();
    buildEdges();
    buildNodes();
}

void LayeredGraphView::rebuildNodes() {
    clearNodes();
    buildNodes();
}

// Empties the lookups before any item is deleted, so none of them holds a dead pointer meanwhile.
// m_focus stays: it names its place by node id and part number, so after a rebuild it finds the
// new item of the same node again.
void LayeredGraphView::clearNodes() {
    m_buttons.clear();
    m_buttonsByNode.clear();
    m_parents.clear();
    m_children.clear();
    m_nodeItems.clear();
    m_nodeIdOfRoot.clear();
    const QList<QGraphicsItem*> old = std::exchange(m_nodeItemList, {});
    for (QGraphicsItem* item : old) {
        // Deleting a root item takes it out of the scene and deletes its child items, the buttons
        // among them.
        delete item;
    }
}

// Makes one item tree for each input and records it for lookups by id, by root item and by button.
// Without a nodeBuilder no nodes are made.
void LayeredGraphView::buildNodes() {
    if (!m_config.nodeBuilder) {
        return;
    }
    m_nodeItemList.reserve(m_inputs.size());
    // nodeRects runs parallel to the inputs, index for index; the second bound covers a layout
    // that holds fewer rectangles than there are inputs.
    for (qsizetype i = 0; i < m_inputs.size() && i < m_layout.nodeRects.size(); ++i) {
        const NodeInput& input = m_inputs[i];
        QGraphicsItem* item = m_config.nodeBuilder(input);
        // An input the builder declines gets no entry in m_nodeItems, which also keeps it out of
        // the tree, the focus order and the presses by id.
        if (item == nullptr) {
            continue;
        }
        item->setPos(m_layout.nodeRects[i].topLeft());
        item->setZValue(kLayeredNodeZ);
        m_scene->addItem(item);
        m_nodeItemList.append(item);
        // When an id occurs twice the first item answers lookups by id. The later one is still
        // drawn and still maps back to the id when hit, and its buttons join the same list.
        if (!m_nodeItems.contains(input.id)) {
            m_nodeItems.insert(input.id, item);
        }
        m_nodeIdOfRoot.insert(item, input.id);
        collectButtons(input.id, item);
    }
    // Runs after the loop because it keeps only links between nodes that have an item, and a child
    // may come later in the input than its parent.
    collectTree();
    viewport()->update();
}

void LayeredGraphView::collectButtons(const QString& nodeId, QGraphicsItem* root) {
    // Depth first, children in the order they were made: the order the node shows its buttons in.
    QList<QGraphicsItem*> pending{root};
    while (!pending.isEmpty()) {
        QGraphicsItem* item = pending.takeLast();
        if (item->type() == GraphNodeButton::Type) {
            auto* button = static_cast<GraphNodeButton*>(item);
            m_buttons.append(button);
            m_buttonsByNode[nodeId].append(button);
        }
        const QList<QGraphicsItem*> children = item->childItems();
        // Pushed in reverse because takeLast pops from the end. For children A and B the list gets
        // B then A, so A and what lies below it are visited before B.
        for (auto child = children.crbegin(); child != children.crend(); ++child) {
            pending.append(*child);
        }
    }
}

QList<GraphNodeButton*> LayeredGraphView::buttonsOf(const QString& nodeId) const {
    return m_buttonsByNode.value(nodeId);
}

// An empty result stands for a node without a shown parent as well as for an unknown id; callers
// test it with isEmpty.
QString LayeredGraphView::parentOf(const QString& nodeId) const {
    return m_parents.value(nodeId);
}

QStringList LayeredGraphView::childrenOf(const QString& nodeId) const {
    return m_children.value(nodeId);
}

void LayeredGraphView::collectTree() {
    m_parents.clear();
    m_children.clear();
    // The first shown node naming a node as its child is its parent, as in the loaded tree.
    for (const NodeInput& input : std::as_const(m_inputs)) {
        // The entry in m_children also marks an id as done, even for a leaf, so a repeated id adds
        // no children from its later inputs.
        if (!m_nodeItems.contains(input.id) || m_children.contains(input.id)) {
            continue;
        }
        QStringList& children = m_children[input.id];
        for (const QString& child : input.childIds) {
            // Leaves out links to the node itself, to nodes without an item and repeats, so moving
            // to a child always has somewhere to go.
            if (child != input.id && m_nodeItems.contains(child) && !children.contains(child)) {
                children.append(child);
                // A child named by two nodes is listed under both but has one parent. If A and
                // then B name C, both lists hold C, and Left from C goes to A.
                if (!m_parents.contains(child)) {
                    m_parents.insert(child, input.id);
                }
            }
        }
    }
}

// Gives each shown id once, parents before the children reached through them. If A has children B
// and C, and B has child D, the order is A, B, D, C. Tab, Home and End follow this order.
QStringList LayeredGraphView::nodeIdsInTreeOrder() const {
    QStringList order;
    QSet<QString> visited;
    // Depth first from each node without a shown parent; a cycle's nodes come after, from the first
    // one in input order.
    const auto walk = [this, &order, &visited](const QString& start) {
        QStringList pending{start};
        while (!pending.isEmpty()) {
            const QString id = pending.takeLast();
            // The visited set is what ends the walk in a cycle, and it keeps a node shared by two
            // parents at its first place.
            if (visited.contains(id) || !m_nodeItems.contains(id)) {
                continue;
            }
            visited.insert(id);
            order.append(id);
            const QStringList children = childrenOf(id);
            for (auto child = children.crbegin(); child != children.crend(); ++child) {
                pending.append(*child);
            }
        }
    };
    for (const NodeInput& input : m_inputs) {
        if (m_nodeItems.contains(input.id) && parentOf(input.id).isEmpty()) {
            walk(input.id);
        }
    }
    // Picks up what no parentless node leads to. Ids already placed fall out at once through the
    // visited set.
    for (const NodeInput& input : m_inputs) {
        walk(input.id);
    }
    return order;
}

// Part 0 is the node itself and part n its button n - 1. A node A with two buttons followed by a
// plain node B gives (A,0), (A,1), (A,2), (B,0).
QList<LayeredGraphView::FocusStop> LayeredGraphView::focusStops() const {
    QList<FocusStop> stops;
    for (const QString& id : nodeIdsInTreeOrder()) {
        stops.append(FocusStop{id, 0});
        const qsizetype buttons = m_buttonsByNode.value(id).size();
        for (int part = 1; part <= buttons; ++part) {
            stops.append(FocusStop{id, part});
        }
    }
    return stops;
}

// Resolves a stop to its live object, or null when the node or button is not there. A root item
// that is not a QGraphicsObject gives null too and so cannot hold the focus.
QGraphicsObject* LayeredGraphView::focusStopObject(const FocusStop& stop) const {
    if (stop.part == 0) {
        QGraphicsItem* item = m_nodeItems.value(stop.nodeId);
        return item != nullptr ? item->toGraphicsObject() : nullptr;
    }
    const QList<GraphNodeButton*> buttons = m_buttonsByNode.value(stop.nodeId);
    return stop.part > 0 && stop.part <= buttons.size() ? buttons[stop.part - 1] : nullptr;
}

// m_focus may outlast the node it names, so it is checked against the current items on each call.
// Read the focus through here wherever the object has to exist.
std::optional<LayeredGraphView::FocusStop> LayeredGraphView::focusStop() const {
    if (focusStopObject(m_focus) == nullptr) {
        return std::nullopt;
    }
    return m_focus;
}

void LayeredGraphView::setFocusStop(const FocusStop& stop) {
    if (focusStopObject(stop) == nullptr) {
        return;
    }
    moveFocusTo(stop);
}

// A press with the mouse moves m_focus but clears m_keyboardFocus, so the ring stays away until a
// key is used.
bool LayeredGraphView::showsFocusRing() const {
    return hasFocus() && m_keyboardFocus && focusStop().has_value();
}

// Without the widget's focus the stop is only remembered, and the graph neither moves nor
// announces anything. The whole viewport is repainted because the ring is drawn in the foreground
// and belongs to no item whose change would trigger a repaint.
void LayeredGraphView::moveFocusTo(const FocusStop& stop) {
    m_focus = stop;
    if (hasFocus()) {
        if (m_keyboardFocus) {
            bringIntoSight(focusRectOf(stop));
        }
        announceFocus();
    }
    viewport()->update();
}

// In graph coordinates; a null rectangle means there is no such stop, which bringIntoSight and
// drawForeground take as nothing to do.
QRectF LayeredGraphView::focusRectOf(const FocusStop& stop) const {
    QGraphicsObject* object = focusStopObject(stop);
    if (object == nullptr) {
        return QRectF();
    }
    if (auto* node = qgraphicsitem_cast<GraphNodeView*>(object)) {
        return node->focusRect();
    }
    return object->sceneBoundingRect();
}

void LayeredGraphView::bringIntoSight(const QRectF& graphRect) {
    if (graphRect.isNull()) {
        return;
    }
    // Works in viewport pixels, so the margin keeps its size on screen at any zoom and the
    // resulting shift can be added straight to the translation.
    const QRectF shown(m_shown.map(graphRect.topLeft()), m_shown.map(graphRect.bottomRight()));
    const QRectF room = QRectF(viewport()->rect())
                            .adjusted(kFocusSightMargin, kFocusSightMargin, -kFocusSightMargin, -kFocusSightMargin);
    // A viewport no larger than the two margins leaves no room to aim for.
    if (room.isEmpty()) {
        return;
    }
    // Moved as little as it takes; a place larger than the room shows from its top-left corner.
    const auto shift = [](qreal start, qreal end, qreal roomStart, qreal roomEnd) -> qreal {
        // With room from 20 to 380, a place from 350 to 450 moves by 380 - 450 = -70, one from 0
        // to 100 moves by 20, and one from 50 to 150 stays. The start is tested first, so it wins
        // when both ends stick out.
        if (end - start > roomEnd - roomStart || start < roomStart) {
            return roomStart - start;
        }
        return end > roomEnd ? roomEnd - end : 0;
    };
    const QPointF delta(shift(shown.left(), shown.right(), room.left(), room.right()),
                        shift(shown.top(), shown.bottom(), room.top(), room.bottom()));
    if (!delta.isNull()) {
        setViewTransform(ViewTransform{m_shown.scale, m_shown.translation + delta});
    }
}

// The queued call reads m_focus when it runs, so after several quick moves it reports the latest
// stop and not the one current at the call. With this view as its context, the call is dropped if
// the view is destroyed first.
void LayeredGraphView::announceFocus() {
    if (!QAccessible::isActive()) {
        return;
    }
    // After the widget's own focus report, which Qt sends once the focus-in event is over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The focus may have left the view between the queueing and this point.
            if (!hasFocus()) {
                return;
            }
            if (QGraphicsObject* object = focusStopObject(m_focus)) {
                QAccessibleEvent event(object, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        },
        Qt::QueuedConnection);
}

// The inverse of mapFromScreen. Both go through the viewport's coordinates, since m_shown is
// relative to the viewport and not to the view widget.
QPoint LayeredGraphView::globalPointOf(const QPointF& graphPoint) const {
    return viewport()->mapToGlobal(m_shown.map(graphPoint).toPoint());
}

// The tap without a pointer: it is sent at once, with no wait for a double click, and gives the
// middle of the node as its place.
void LayeredGraphView::pressNode(const QString& nodeId) {
    if (!m_nodeItems.contains(nodeId)) {
        return;
    }
    Q_EMIT nodeTapped(nodeId, globalPointOf(focusRectOf(FocusStop{nodeId, 0}).center()));
}

void LayeredGraphView::requestNodeOptions(const QString& nodeId) {
    if (!m_nodeItems.contains(nodeId)) {
        return;
    }
    // Where the node's options button stands, as if it had been pressed.
    const QList<GraphNodeButton*> buttons = m_buttonsByNode.value(nodeId);
    // The first button in collectButtons' order is taken as the options button; a node without
    // buttons uses its own middle.
    const QRectF at = !buttons.isEmpty() ? buttons.first()->sceneBoundingRect() : focusRectOf(FocusStop{nodeId, 0});
    Q_EMIT nodeOptionsRequested(nodeId, globalPointOf(at.center()));
}

// Keeps the focused place still while it is in sight. Otherwise the middle of the viewport is the
// fixed point, so that zooming does not pivot on something the user cannot see.
void LayeredGraphView::zoomBy(qreal factor) {
    QPointF around(viewport()->width() / 2.0, viewport()->height() / 2.0);
    if (const std::optional<FocusStop> stop = focusStop()) {
        const QPointF centre = m_shown.map(focusRectOf(*stop).center());
        if (QRectF(viewport()->rect()).contains(centre)) {
            around = centre;
        }
    }
    zoomAround(around, factor);
}

void LayeredGraphView::activateFocusStop() {
    const std::optional<FocusStop> stop = focusStop();
    if (!stop) {
        return;
    }
    if (stop->part == 0) {
        pressNode(stop->nodeId);
        return;
    }
    if (GraphNodeButton* button = m_buttonsByNode.value(stop->nodeId).value(stop->part - 1)) {
        button->activate(globalPointOf(button->sceneBoundingRect().center()));
    }
}

// Finds where a navigation key leads, always a node and not a button. No value means there is
// nowhere to go and the focus stays put.
std::optional<LayeredGraphView::FocusStop> LayeredGraphView::stopForKey(int key) const {
    const QStringList order = nodeIdsInTreeOrder();
    if (order.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<FocusStop> current = focusStop();
    // With no valid stop yet, whichever key was pressed starts at the first node.
    if (!current) {
        return FocusStop{order.first(), 0};
    }
    const QString& id = current->nodeId;
    switch (key) {
    case Qt::Key_Home:
        return FocusStop{order.first(), 0};
    case Qt::Key_End:
        return FocusStop{order.last(), 0};
    case Qt::Key_Left: {
        const QString parent = parentOf(id);
        if (!parent.isEmpty()) {
            return FocusStop{parent, 0};
        }
        break;
    }
    case Qt::Key_Right: {
        const QStringList children = childrenOf(id);
        if (!children.isEmpty()) {
            return FocusStop{children.first(), 0};
        }
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const QString parent = parentOf(id);
        QStringList siblings;
        if (!parent.isEmpty()) {
            siblings = childrenOf(parent);
        } else {
            // Nodes without a parent count as siblings of each other, in tree order, so Up and
            // Down also step between separate trees.
            for (const QString& node : order) {
                if (parentOf(node).isEmpty()) {
                    siblings.append(node);
                }
            }
        }
        const qsizetype index = siblings.indexOf(id) + (key == Qt::Key_Down ? 1 : -1);
        // Among siblings B, C and D, Down from C gives index 2, which is D; Down from D gives 3
        // and stops there. The last test is needed because an id that is not found gives -1, and
        // Down would turn that into 0, a valid index.
        if (index >= 0 && index < siblings.size() && siblings.indexOf(id) >= 0) {
            return FocusStop{siblings[index], 0};
        }
        break;
    }
    default:
        break;
    }
    // From a button the arrows at least come back to its node.
    if (current->part != 0) {
        return FocusStop{id, 0};
    }
    return std::nullopt;
}

// Returns whether the key was consumed; keyPressEvent passes the others on. The keypad flag is
// masked out so that keypad keys count as plain ones.
bool LayeredGraphView::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool plain = modifiers == Qt::NoModifier;
    // "+" is Shift and "=" on many keyboards.
    const bool plainOrShift = plain || modifiers == Qt::ShiftModifier;
    if ((key == Qt::Key_Plus || key == Qt::Key_Equal) && plainOrShift) {
        zoomBy(kKeyZoomFactor);
        return true;
    }
    if ((key == Qt::Key_Minus || key == Qt::Key_Underscore) && plainOrShift) {
        // The reciprocal, so one step out undoes one step in as long as neither met a scale limit.
        zoomBy(1 / kKeyZoomFactor);
        return true;
    }
    if (key == Qt::Key_0 && plain) {
        Q_EMIT fitRequested();
        return true;
    }
    if ((key == Qt::Key_Menu && plain) || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // Tells contextMenuEvent that the Menu key has been dealt with. A context menu event can
        // follow the same key press, and the options would then be requested twice.
        m_menuKeyHandled = key == Qt::Key_Menu;
        m_keyboardFocus = true;
        if (const std::optional<FocusStop> stop = focusStop()) {
            requestNodeOptions(stop->nodeId);
        }
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && plain) {
        // Holding the key down activates once; the repeats are consumed without effect.
        if (!event->isAutoRepeat()) {
            m_keyboardFocus = true;
            activateFocusStop();
        }
        return true;
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (!plain) {
            return false;
        }
        m_keyboardFocus = true;
        if (const std::optional<FocusStop> target = stopForKey(key)) {
            moveFocusTo(*target);
        } else {
            // Even with nowhere to go the key has turned m_keyboardFocus on, so the ring may have
            // to appear where the focus already is.
            viewport()->update();
        }
        return true;
    default:
        return false;
    }
}

bool LayeredGraphView::event(QEvent* event) {
    // The graph's keys are its own while it has the keyboard, before any shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool ours =
            (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) &&
            QList<int>{Qt::Key_Plus,  Qt::Key_Equal, Qt::Key_Minus, Qt::Key_Underscore, Qt::Key_0,   Qt::Key_Left,
                       Qt::Key_Right, Qt::Key_Up,    Qt::Key_Down,  Qt::Key_Home,       Qt::Key_End, Qt::Key_Return,
                       Qt::Key_Enter, Qt::Key_Space, Qt::Key_Menu,  Qt::Key_F10}
                .contains(key->key());
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press, which
        // reaches handleKey, instead of triggering a shortcut of the window.
        if (ours) {
            event->accept();
            return true;
        }
    }
    return QGraphicsView::event(event);
}

bool LayeredGraphView::focusNextPrevChild(bool next) {
    if (hasFocus()) {
        const QList<FocusStop> stops = focusStops();
        const std::optional<FocusStop> current = focusStop();
        const qsizetype index = current ? stops.indexOf(*current) : -1;
        // With five stops, Tab from index 2 goes to 3 and Backtab from 0 gives -1, which leaves
        // the view. With no current stop, Tab starts at 0 and Backtab at 4. With no stops at all
        // neither passes the range test.
        const qsizetype target = index < 0 ? (next ? 0 : stops.size() - 1) : index + (next ? 1 : -1);
        if (target >= 0 && target < stops.size()) {
            m_keyboardFocus = true;
            moveFocusTo(stops[target]);
            return true;
        }
    }
    // Past the last stop (or before the first) the focus leaves the view.
    return QGraphicsView::focusNextPrevChild(next);
}

void LayeredGraphView::focusInEvent(QFocusEvent* event) {
    QGraphicsView::focusInEvent(event);
    const QList<FocusStop> stops = focusStops();
    switch (event->reason()) {
    case Qt::TabFocusReason:
        m_keyboardFocus = true;
        if (!stops.isEmpty()) {
            m_focus = stops.first();
        }
        break;
    case Qt::BacktabFocusReason:
        m_keyboardFocus = true;
        if (!stops.isEmpty()) {
            m_focus = stops.last();
        }
        break;
    case Qt::MouseFocusReason:
        // The press itself decides where the keyboard stands.
        m_keyboardFocus = false;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        // Back from a menu or another window: as it was.
        break;
    default:
        m_keyboardFocus = true;
        break;
    }
    // The remembered stop may have gone in a rebuild while the focus was elsewhere.
    if (!focusStop() && !stops.isEmpty()) {
        m_focus = stops.first();
    }
    // The stop is already set; this call is for the rest of what moveFocusTo does: panning to it,
    // announcing it and repainting.
    moveFocusTo(m_focus);
}

void LayeredGraphView::focusOutEvent(QFocusEvent* event) {
    QGraphicsView::focusOutEvent(event);
    // showsFocusRing is false from now on, so the repaint takes the ring away.
    viewport()->update();
}

void LayeredGraphView::drawForeground(QPainter* painter, const QRectF& rect) {
    QGraphicsView::drawForeground(painter, rect);
    if (!showsFocusRing()) {
        return;
    }
    const QRectF target = focusRectOf(m_focus);
    if (target.isNull()) {
        return;
    }
    // A ring of two screen pixels a few pixels outside the place, whatever the zoom.
    const qreal scale = m_shown.scale > 0 ? m_shown.scale : 1;
    // The painter works in graph units here, so a fixed screen distance is divided by the scale:
    // at scale 2 the gap is 2 units, which is 4 pixels.
    const qreal gap = 4 / scale;
    const QRectF ring = target.adjusted(-gap, -gap, gap, gap);
    // A node's ring has a corner radius of 12 graph units widened by the gap, so it grows with the
    // zoom. Half the shorter side makes a button's ring fully round at the ends.
    const qreal radius = m_focus.part == 0 ? 12 + gap : std::min(ring.width(), ring.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(widgetColorTokens(this).primary, 2);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(ring, radius, radius);
    painter->restore();
}

void LayeredGraphView::buildEdges() {
    if (!m_config.edgePathBuilder) {
        return;
    }
    m_edgeItems.reserve(m_layout.edges.size());
    for (const LaidOutEdge& edge : std::as_const(m_layout.edges)) {
        // The ends of an edge are indices into m_inputs; an edge pointing outside the list is
        // skipped. Whether an item was built for either end makes no difference here.
        if (edge.parent < 0 || edge.parent >= m_inputs.size() || edge.child < 0 || edge.child >= m_inputs.size()) {
            continue;
        }
        const QPainterPath path =
            m_config.edgePathBuilder(m_inputs[edge.parent], m_inputs[edge.child], edge.points, m_config.edgeStyle);
        auto* item = new QGraphicsPathItem(path);
        item->setPen(m_config.edgeStyle);
        item->setBrush(Qt::NoBrush);
        item->setZValue(kLayeredEdgeZ);
        // Edge items have no parent and are not entered in m_nodeIdOfRoot, and hitAt tells them
        // from nodes by just that.
        m_scene->addItem(item);
        m_edgeItems.append(item);
    }
}

bool LayeredGraphView::isLaidOut() const {
    return m_hasLayout && !m_layout.size.isEmpty();
}

QSizeF LayeredGraphView::contentSize() const {
    return m_layout.size;
}

QPointF LayeredGraphView::mapFromScreen(const QPointF& screenPoint) const {
    return m_shown.inverted(viewport()->mapFromGlobal(screenPoint));
}

std::optional<QRectF> LayeredGraphView::nodeRect(const NodeViewKey& key) const {
    auto* item = qobject_cast<QGraphicsObject*>(key.view());
    // A key's widget may be shown in another scene, where its rectangle would mean nothing in this
    // graph's coordinates.
    if (item == nullptr || item->scene() != m_scene) {
        return std::nullopt;
    }
    return item->sceneBoundingRect();
}

// Goes through the items under the point from the top down. The result stays empty when nothing
// there belongs to a node.
LayeredGraphView::Hit LayeredGraphView::hitAt(const QPointF& viewPosition) const {
    Hit hit;
    // The topmost item with contents of its own (a node's box, label or button) decides; edges and the
    // nodes' empty frames do not count.
    for (QGraphicsItem* item : items(viewPosition.toPoint())) {
        const bool isEdge = item->parentItem() == nullptr && !m_nodeIdOfRoot.contains(item);
        if (isEdge || (item->flags() & QGraphicsItem::ItemHasNoContents) != 0) {
            continue;
        }
        GraphNodeButton* button = nullptr;
        // Climbs from the item to its node's root. A label inside a button passes the button first
        // and then the root, so the hit carries both; a label outside any button gives the node
        // alone.
        for (QGraphicsItem* current = item; current != nullptr; current = current->parentItem()) {
            if (button == nullptr && current->type() == GraphNodeButton::Type) {
                button = static_cast<GraphNodeButton*>(current);
            }
            auto root = m_nodeIdOfRoot.constFind(current);
            if (root != m_nodeIdOfRoot.constEnd()) {
                hit.nodeId = *root;
                hit.button = button;
                return hit;
            }
        }
    }
    return hit;
}

void LayeredGraphView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const QPointF position = event->position();
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        const Hit hit = hitAt(position);
        if (hit.isNode()) {
            Q_EMIT nodeRightClicked(hit.nodeId, global);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Starts from a clean press but leaves m_tapTimer running: if this press turns out to be a
    // double click, mouseDoubleClickEvent drops the waiting tap.
    m_longPressTimer = Timer();
    m_press = Press();
    const Hit hit = hitAt(position);
    m_keyboardFocus = false;
    if (hit.isNode()) {
        // The keyboard goes on from what the pointer chose.
        const qsizetype part = hit.button != nullptr ? m_buttonsByNode.value(hit.nodeId).indexOf(hit.button) : -1;
        // indexOf gives -1 for no button, so the part becomes 0, the node itself; the first
        // button, index 0, becomes part 1.
        m_focus = FocusStop{hit.nodeId, static_cast<int>(part + 1)};
    }
    viewport()->update();
    // Such a button acts at once and m_press stays inactive, so the moves and the release that
    // follow neither pan nor activate it again.
    if (hit.button != nullptr && hit.button->trigger() == GraphNodeButton::Trigger::onPress) {
        hit.button->activate(global);
        return;
    }
    m_press.active = true;
    m_press.viewPosition = position;
    m_press.globalPosition = global;
    m_press.nodeId = hit.nodeId;
    m_press.button = hit.button;
    // Pans are computed from this starting transform and the total distance, so rounding does not
    // add up over many small moves.
    m_press.startTransform = m_shown;
    // Only a press on the node outside its buttons can become a long press, and without a
    // scheduler there are none.
    if (hit.isNode() && hit.button == nullptr && m_scheduler) {
        m_longPressTimer = m_scheduler->singleShot(kLongPressDuration, [this] { onLongPress(); });
    }
}

void LayeredGraphView::onLongPress() {
    if (!m_press.active || m_press.panning || m_press.doubleClicked || m_press.nodeId.isNull()) {
        return;
    }
    // From here on the press can neither start a pan nor end as a tap.
    m_press.longPressed = true;
    Q_EMIT nodeLongPressed(m_press.nodeId, m_press.globalPosition);
}

void LayeredGraphView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!m_press.active || (event->buttons() & Qt::LeftButton) == 0) {
        updateCursor(event->position());
        return;
    }
    const QPointF delta = event->position() - m_press.viewPosition;
    // The distance is the sum of both axes: with a threshold of 10, a move of (6, 4) already
    // starts the pan. Smaller movements leave the press a click.
    if (!m_press.panning && !m_press.longPressed &&
        delta.manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
        m_press.panning = true;
        m_longPressTimer = Timer();
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (m_press.panning) {
        // With a starting translation of (100, 50), a press at (200, 200) and the pointer now at
        // (230, 190), the translation becomes (130, 40).
        setViewTransform(ViewTransform{m_press.startTransform.scale, m_press.startTransform.translation + delta});
    }
}

void LayeredGraphView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_press.active) {
        return;
    }
    // The shared state is cleared before anything is activated or emitted, so the view is ready
    // for a new press whatever the receivers do; the rest works on the copy.
    const Press press = std::exchange(m_press, Press());
    m_longPressTimer = Timer();
    updateCursor(event->position());
    if (press.panning || press.longPressed || press.doubleClicked) {
        return;
    }
    const Hit hit = hitAt(event->position());
    const QPoint global = event->globalPosition().toPoint();
    if (press.button) {
        // The release must be over the button that was pressed, so sliding off it calls the click
        // off.
        if (hit.button == press.button.data()) {
            QPointer<GraphNodeButton> button = press.button;
            // Nodes may be rebuilt during the wait, which deletes their buttons; the QPointer then
            // reads null and the click is dropped.
            afterDoubleClickInterval([button, global] {
                if (button) {
                    button->activate(global);
                }
            });
        }
        return;
    }
    // A tap needs the press and the release on the same node, with the release not on one of its
    // buttons.
    if (press.nodeId.isNull() || hit.nodeId != press.nodeId || hit.button != nullptr) {
        return;
    }
    const QString nodeId = press.nodeId;
    // The id is captured by value because the press it came from is gone when the timer fires.
    afterDoubleClickInterval([this, nodeId, global] { Q_EMIT nodeTapped(nodeId, global); });
}

void LayeredGraphView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The first click's tap gives way to the zoom.
    m_tapTimer = Timer();
    m_longPressTimer = Timer();
    // Qt sends the second press as this event instead of mousePressEvent, and the first release
    // has ended the earlier press. A new one is set up so that dragging on from the double click
    // still pans.
    if (!m_press.active) {
        m_press = Press();
        m_press.active = true;
        m_press.viewPosition = event->position();
        m_press.globalPosition = event->globalPosition().toPoint();
        m_press.startTransform = m_shown;
    }
    // Keeps the coming release from counting as another tap and stops a long press.
    m_press.doubleClicked = true;
    Q_EMIT doubleTapped(event->globalPosition().toPoint());
}

// Holds a click back until it can no longer be the first half of a double click. Without a
// scheduler it runs at once, ahead of any double click. There is one timer, so a newer action
// takes the place of one still waiting.
void LayeredGraphView::afterDoubleClickInterval(std::function<void()> action) {
    if (!m_scheduler) {
        action();
        return;
    }
    const auto interval = std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    m_tapTimer = m_scheduler->singleShot(interval, std::move(action));
}

void LayeredGraphView::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!event->pixelDelta().isNull()) {
        // A trackpad's scroll moves the graph like a drag.
        setViewTransform(ViewTransform{m_shown.scale, m_shown.translation + QPointF(event->pixelDelta())});
        return;
    }
    const int notches = event->angleDelta().y();
    if (notches == 0) {
        return;
    }
    // The exponential turns added wheel steps into multiplied scales, so turning up and then down
    // by the same amount gives exp(x) * exp(-x) = 1 and returns to the old scale, limits aside.
    zoomAround(event->position(), std::exp(notches / kWheelZoomDivisor));
}

bool LayeredGraphView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a change relative to the current scale: 0.05 becomes a factor of
            // 1.05. A value of -1 or less gives a factor that zoomAround rejects.
            zoomAround(gesture->position(), 1 + gesture->value());
            event->accept();
            return true;
        }
    }
    return QGraphicsView::viewportEvent(event);
}

void LayeredGraphView::zoomAround(const QPointF& viewPosition, qreal factor) {
    if (!std::isfinite(factor) || factor <= 0) {
        return;
    }
    const qreal scale = std::clamp(m_shown.scale * factor, kMinViewerScale, kMaxViewerScale);
    // At a limit the clamp gives back the same scale, and leaving here avoids sending an unchanged
    // transform.
    if (scale == m_shown.scale) {
        return;
    }
    // The graph point under the pointer stays under it.
    const QPointF graphPoint = m_shown.inverted(viewPosition);
    // From scale 1 and translation (0, 0), doubling around (100, 50) gives (100, 50) - (200, 100)
    // = (-100, -50), and the point still shows at 100 * 2 - 100 = 100 across and 50 down.
    setViewTransform(ViewTransform{scale, viewPosition - graphPoint * scale});
}

void LayeredGraphView::keyPressEvent(QKeyEvent* event) {
    // Any other key ends the wait for the Menu key's context menu event; a flag left standing
    // would swallow a later, unrelated one.
    if (event->key() != Qt::Key_Menu) {
        m_menuKeyHandled = false;
    }
    if (handleKey(event)) {
        event->accept();
        return;
    }
    // The scroll bars are not the viewer's: other keys go to the screen around it.
    event->ignore();
}

void LayeredGraphView::contextMenuEvent(QContextMenuEvent* event) {
    // The right press has already opened the node menu; from the keyboard it is the focused node's.
    event->accept();
    if (event->reason() != QContextMenuEvent::Keyboard) {
        return;
    }
    // Reads and clears the flag in one step, so it suppresses a single event.
    if (std::exchange(m_menuKeyHandled, false)) {
        return;
    }
    if (const std::optional<FocusStop> stop = focusStop()) {
        m_keyboardFocus = true;
        requestNodeOptions(stop->nodeId);
    }
}

void LayeredGraphView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // The new size changes the scroll ranges. Applying the same transform again puts the bars back
    // to 0, so the graph keeps its place relative to the top-left corner.
    applyTransform(m_shown);
}

// Also called on release, where it replaces the closed hand that a pan has set.
void LayeredGraphView::updateCursor(const QPointF& viewPosition) {
    const Hit hit = hitAt(viewPosition);
    viewport()->setCursor(hit.isNode() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

} // namespace tovrin
