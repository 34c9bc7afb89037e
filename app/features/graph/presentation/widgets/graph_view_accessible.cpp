#include "features/graph/presentation/widgets/graph_view_accessible.h"

#include "features/graph/presentation/widgets/graph_node_button.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"

#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QGraphicsScene>
#include <QPointer>

namespace tovrin {

namespace {

LayeredGraphView* graphViewOfButton(const GraphNodeButton* button) {
    QGraphicsScene* scene = button != nullptr ? button->scene() : nullptr;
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

// The button's box on the screen.
QRect buttonScreenRect(const GraphNodeButton* button) {
    LayeredGraphView* view = graphViewOfButton(button);
    if (view == nullptr) {
        return QRect();
    }
    const QRect inViewport = view->mapFromScene(button->sceneBoundingRect()).boundingRect();
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

class GraphNodeButtonAccessible final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit GraphNodeButtonAccessible(GraphNodeButton* button) : QAccessibleObject(button) {}

    GraphNodeButton* button() const { return static_cast<GraphNodeButton*>(object()); }

    QAccessibleInterface* parent() const override {
        LayeredGraphView* view = graphViewOfButton(button());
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
        QAccessible::State state;
        GraphNodeButton* target = button();
        if (target == nullptr || !target->isVisible() || graphViewOfButton(target) == nullptr) {
            state.invisible = true;
            return state;
        }
        LayeredGraphView* view = graphViewOfButton(target);
        if (!view->isVisible()) {
            state.invisible = true;
        }
        const QRect inViewport = view->mapFromScene(target->sceneBoundingRect()).boundingRect();
        if (!view->viewport()->rect().intersects(inViewport)) {
            state.offscreen = true;
        }
        return state;
    }

    QRect rect() const override { return buttonScreenRect(button()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& actionName) override {
        if (actionName == pressAction() && button() != nullptr) {
            button()->activate(rect().center());
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The graph view with its nodes' buttons as its children; the viewport and the hidden scroll bars are
// left out.
class LayeredGraphViewAccessible final : public QAccessibleWidget {
public:
    explicit LayeredGraphViewAccessible(LayeredGraphView* view) : QAccessibleWidget(view, QAccessible::Pane) {}

    LayeredGraphView* view() const { return static_cast<LayeredGraphView*>(widget()); }

    int childCount() const override { return static_cast<int>(view()->nodeButtons().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<GraphNodeButton*> buttons = view()->nodeButtons();
        return index >= 0 && index < buttons.size() ? QAccessible::queryAccessibleInterface(buttons[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        return static_cast<int>(view()->nodeButtons().indexOf(qobject_cast<GraphNodeButton*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (GraphNodeButton* button : view()->nodeButtons()) {
            if (buttonScreenRect(button).contains(x, y)) {
                return QAccessible::queryAccessibleInterface(button);
            }
        }
        return nullptr;
    }
};

QAccessibleInterface* graphViewAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<LayeredGraphView*>(object)) {
        return new LayeredGraphViewAccessible(view);
    }
    if (auto* button = qobject_cast<GraphNodeButton*>(object)) {
        return new GraphNodeButtonAccessible(button);
    }
    return nullptr;
}

} // namespace

void installGraphViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(graphViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tovrin
