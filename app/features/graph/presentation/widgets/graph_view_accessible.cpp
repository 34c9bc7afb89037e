/*
 * Presents the graph, which is drawn with graphics items, to accessibility tools as a tree: the
 * view is a list, its nodes are the items and each node's buttons are the node's children. The
 * interfaces store no copy of that tree; they ask the view each time and reach one another through
 * QAccessible::queryAccessibleInterface(), which comes back to the factory at the end, so
 * installGraphViewAccessibility() has to have run. Keyboard focus belongs to the view, which marks
 * the place with a stop: a node id and a number, 0 for the node itself and from 1 for its buttons.
 */
#include "features/graph/presentation/widgets/graph_view_accessible.h"

#include "features/graph/presentation/widgets/graph_node_button.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"

#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QGraphicsScene>
#include <QPointer>

namespace tovrin {

namespace {

// Null for a null item, an item in no scene, or a scene that no LayeredGraphView shows; with
// several such views the first one counts. Callers rely on this to test the item and its view in
// one go.
LayeredGraphView* graphViewOfItem(const QGraphicsItem* item) {
    QGraphicsScene* scene = item != nullptr ? item->scene() : nullptr;
    if (scene == nullptr) {
        return nullptr;
    }
    for (QGraphicsView* view : scene->views()) {
        if (auto* graphView = qobject_cast<LayeredGraphView*>(view)) {
            return graphView;
        }
    }
    return nullptr;
}

// The node view a button belongs to.
GraphNodeView* nodeViewOf(const QGraphicsItem* item) {
    // The climb starts at the parent, so the item itself is never the answer, and it passes
    // through any items in between.
    for (QGraphicsItem* current = item != nullptr ? item->parentItem() : nullptr; current != nullptr;
         current = current->parentItem()) {
        if (auto* node = qgraphicsitem_cast<GraphNodeView*>(current)) {
            return node;
        }
    }
    return nullptr;
}

// The item's box on the screen.
QRect itemScreenRect(const QGraphicsItem* item, const QRectF& sceneRect) {
    LayeredGraphView* view = graphViewOfItem(item);
    if (view == nullptr) {
        return QRect();
    }
    // The view may scale or turn the scene, so the mapped shape is a polygon and its bounding box
    // is used. Going from the viewport to the screen only shifts it, so the size is kept.
    const QRect inViewport = view->mapFromScene(sceneRect).boundingRect();
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// Shown, off the view's sight, or not there at all; and whether the keyboard stands on it.
QAccessible::State itemState(const QGraphicsObject* item, const QRectF& sceneRect,
                             const LayeredGraphView::FocusStop& stop) {
    QAccessible::State state;
    LayeredGraphView* view = graphViewOfItem(item);
    // Returned without the focusable flag, so an item that is gone or hidden is not offered to the
    // keyboard. The calls below count on the item and the view being there.
    if (item == nullptr || view == nullptr || !item->isVisible() || !view->isVisible()) {
        state.invisible = true;
        return state;
    }
    const QRect inViewport = view->mapFromScene(sceneRect).boundingRect();
    // Scrolled out of sight is not the same as invisible: such an item still counts as focusable.
    if (!view->viewport()->rect().intersects(inViewport)) {
        state.offscreen = true;
    }
    state.focusable = true;
    // The view can have a stop without having the focus, so both are checked. With no stop set the
    // comparison is false.
    state.focused = view->hasFocus() && view->focusStop() == std::optional<LayeredGraphView::FocusStop>(stop);
    return state;
}

// Moves the keyboard to the stop and the focus to its view.
void focusStopOf(LayeredGraphView* view, const LayeredGraphView::FocusStop& stop) {
    if (view == nullptr) {
        return;
    }
    // The stop is set first, so it is already in place when the view receives the focus.
    view->setFocusStop(stop);
    if (!view->hasFocus()) {
        view->setFocus(Qt::OtherFocusReason);
    }
}

// A button of a node as a leaf of the tree. The base class holds its object weakly, so button()
// turns null once the button is destroyed, and a tool may still hold this interface then; hence
// the null checks.
class GraphNodeButtonAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit GraphNodeButtonAccessible(GraphNodeButton* button) : QAccessibleObject(button) {}

    GraphNodeButton* button() const { return static_cast<GraphNodeButton*>(object()); }

    QAccessibleInterface* parent() const override {
        // A button that sits in no node view is put directly under the graph view.
        if (GraphNodeView* node = nodeViewOf(button())) {
            return QAccessible::queryAccessibleInterface(node);
        }
        LayeredGraphView* view = graphViewOfItem(button());
        return view != nullptr ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text type) const override {
        return type == QAccessible::Name && button() != nullptr ? button()->accessibleName() : QString();
    }

    QAccessible::State state() const override {
        GraphNodeButton* target = button();
        // With the button gone this passes a null item, an empty box and an empty stop, which
        // itemState() reports as invisible.
        return itemState(target, target != nullptr ? target->sceneBoundingRect() : QRectF(), stop());
    }

    QRect rect() const override {
        return button() != nullptr ? itemScreenRect(button(), button()->sceneBoundingRect()) : QRect();
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            // The cast to the action base matters: with two base classes, a bare "this" turned
            // into void* would point at the wrong part of the object.
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }

    void doAction(const QString& actionName) override {
        if (button() == nullptr) {
            return;
        }
        if (actionName == pressAction()) {
            // No pointer is involved here, so the middle of the button on the screen serves as the
            // position of the press.
            button()->activate(rect().center());
        } else if (actionName == setFocusAction()) {
            focusStopOf(graphViewOfItem(button()), stop());
        }
    }

    // Only tells tools which keys do the same; the keys themselves are not handled here.
    QStringList keyBindingsForAction(const QString& actionName) const override {
        return actionName == pressAction() ? QStringList{QStringLiteral("Return"), QStringLiteral("Space")}
                                           : QStringList();
    }

private:
    LayeredGraphView::FocusStop stop() const {
        GraphNodeView* node = nodeViewOf(button());
        LayeredGraphView* view = graphViewOfItem(button());
        if (node == nullptr || view == nullptr) {
            return {};
        }
        const int index = static_cast<int>(view->buttonsOf(node->nodeId()).indexOf(button()));
        // Shifted by one because 0 is the node's own stop: the button at index 2 gets stop 3.
        return LayeredGraphView::FocusStop{node->nodeId(), index + 1};
    }
};

// A node of the graph: an item of the graph's list, named "<type> <name>", whose press opens its details
// and whose menu action its options; its buttons are its children.
class GraphNodeAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit GraphNodeAccessible(GraphNodeView* node) : QAccessibleObject(node) {}

    GraphNodeView* node() const { return static_cast<GraphNodeView*>(object()); }
    LayeredGraphView* view() const { return graphViewOfItem(node()); }

    QAccessibleInterface* parent() const override {
        LayeredGraphView* graph = view();
        return graph != nullptr ? QAccessible::queryAccessibleInterface(graph) : nullptr;
    }
    int childCount() const override { return static_cast<int>(buttons().size()); }
    // Children follow the order of buttonsOf(), so child i is the button of stop i + 1. An index
    // out of range gives null.
    QAccessibleInterface* child(int index) const override {
        const QList<GraphNodeButton*> all = buttons();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr ? static_cast<int>(buttons().indexOf(qobject_cast<GraphNodeButton*>(child->object())))
                                : -1;
    }
    // The answer may be the node itself, when the stop's number is 0, or one of its buttons.
    // node() needs no check of its own: without a node view() is null, and the test for that comes
    // first.
    QAccessibleInterface* focusChild() const override {
        LayeredGraphView* graph = view();
        const std::optional<LayeredGraphView::FocusStop> stop = graph != nullptr ? graph->focusStop() : std::nullopt;
        if (!graph || !graph->hasFocus() || !stop || stop->nodeId != node()->nodeId()) {
            return nullptr;
        }
        QGraphicsObject* focused = graph->focusStopObject(*stop);
        return focused != nullptr ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    }
    // Takes screen coordinates. A point on the node but on none of its buttons gives null, as no
    // child lies there.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (GraphNodeButton* button : buttons()) {
            if (itemScreenRect(button, button->sceneBoundingRect()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(button);
            }
        }
        return nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text type) const override {
        if (node() == nullptr) {
            return QString();
        }
        switch (type) {
        case QAccessible::Name:
            return node()->accessibleName();
        case QAccessible::Description:
            return node()->accessibleDescription();
        default:
            return QString();
        }
    }

    QAccessible::State state() const override {
        GraphNodeView* target = node();
        QAccessible::State state =
            itemState(target, target != nullptr ? target->focusRect() : QRectF(), stopOf(target));
        // A null node comes back as invisible, so the target may be used only inside this branch.
        if (!state.invisible) {
            // The active node is the one the user navigated to.
            state.selectable = true;
            state.selected = target->isActiveNode();
        }
        return state;
    }

    QRect rect() const override { return node() != nullptr ? itemScreenRect(node(), node()->focusRect()) : QRect(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override { return {pressAction(), showMenuAction(), setFocusAction()}; }

    void doAction(const QString& actionName) override {
        LayeredGraphView* graph = view();
        if (graph == nullptr || node() == nullptr) {
            return;
        }
        // Press and menu go to the view by node id rather than to the item, and nothing happens
        // once the node has left its view.
        const QString id = node()->nodeId();
        if (actionName == pressAction()) {
            graph->pressNode(id);
        } else if (actionName == showMenuAction()) {
            graph->requestNodeOptions(id);
        } else if (actionName == setFocusAction()) {
            focusStopOf(graph, stopOf(node()));
        }
    }

    QStringList keyBindingsForAction(const QString& actionName) const override {
        if (actionName == pressAction()) {
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        }
        if (actionName == showMenuAction()) {
            return {QStringLiteral("Menu"), QStringLiteral("Shift+F10")};
        }
        return {};
    }

private:
    static LayeredGraphView::FocusStop stopOf(const GraphNodeView* node) {
        return LayeredGraphView::FocusStop{node != nullptr ? node->nodeId() : QString(), 0};
    }

    // Asked of the view on each call, so an index holds only as long as the node's buttons stay
    // the same.
    QList<GraphNodeButton*> buttons() const {
        LayeredGraphView* graph = view();
        return graph != nullptr && node() != nullptr ? graph->buttonsOf(node()->nodeId()) : QList<GraphNodeButton*>();
    }
};

// The graph view as a list of its nodes in the order of the tree; the viewport and the hidden scroll
// bars are left out. A list, so that readers count its nodes and two of one name stand out.
class LayeredGraphViewAccessible final : public QAccessibleWidget {
public:
    explicit LayeredGraphViewAccessible(LayeredGraphView* view) : QAccessibleWidget(view, QAccessible::List) {}

    LayeredGraphView* view() const { return static_cast<LayeredGraphView*>(widget()); }

    int childCount() const override { return static_cast<int>(nodes().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QGraphicsObject*> all = nodes();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }

    // Only nodes are direct children of the list: a button's interface gives -1 here, as does a
    // null one.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        return static_cast<int>(nodes().indexOf(qobject_cast<QGraphicsObject*>(child->object())));
    }

    QAccessibleInterface* focusChild() const override {
        const std::optional<LayeredGraphView::FocusStop> stop = view()->focusStop();
        if (!view()->hasFocus() || !stop) {
            return nullptr;
        }
        // The number is set to 0 so that the node is returned even when one of its buttons has the
        // focus. For a stop of 2, the list names the node, and the node's own focusChild() then
        // leads on to the button.
        QGraphicsObject* node = view()->focusStopObject(LayeredGraphView::FocusStop{stop->nodeId, 0});
        return node != nullptr ? QAccessible::queryAccessibleInterface(node) : nullptr;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (QGraphicsObject* node : nodes()) {
            auto* nodeView = static_cast<GraphNodeView*>(node);
            // Buttons are tested besides the node's focus box, so a point on a button reaching
            // beyond that box still counts. The node is returned, not the button, because a child
            // has to be a direct one; its childAt() finds the button. The static cast holds
            // because nodes() collects only GraphNodeView items.
            for (GraphNodeButton* button : view()->buttonsOf(nodeView->nodeId())) {
                if (itemScreenRect(button, button->sceneBoundingRect()).contains(x, y)) {
                    return QAccessible::queryAccessibleInterface(node);
                }
            }
            if (itemScreenRect(node, nodeView->focusRect()).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(node);
            }
        }
        return nullptr;
    }

private:
    // The node views that show a node, in the order of the tree.
    QList<QGraphicsObject*> nodes() const {
        QList<QGraphicsObject*> found;
        for (const QString& id : view()->nodeIdsInTreeOrder()) {
            auto* node = qgraphicsitem_cast<GraphNodeView*>(view()->nodeItem(id));
            // Ids with no item, and node views without a node widget, are left out, so positions
            // in this list can differ from those in nodeIdsInTreeOrder().
            if (node != nullptr && node->nodeWidget() != nullptr) {
                found.append(node);
            }
        }
        return found;
    }
};

// Null for any other object leaves it to Qt's remaining factories. The three classes are told
// apart by casting the object, not by the class name passed in.
QAccessibleInterface* graphViewAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<LayeredGraphView*>(object)) {
        return new LayeredGraphViewAccessible(view);
    }
    if (auto* node = qobject_cast<GraphNodeView*>(object)) {
        return new GraphNodeAccessible(node);
    }
    if (auto* button = qobject_cast<GraphNodeButton*>(object)) {
        return new GraphNodeButtonAccessible(button);
    }
    return nullptr;
}

} // namespace

void installGraphViewAccessibility() {
    // The static's initialiser runs once in the program, so calling this again does not install
    // the factory a second time.
    static const bool installed = [] {
        QAccessible::installFactory(graphViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tovrin
