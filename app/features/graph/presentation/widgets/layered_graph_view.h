#pragma once

#include "core/util/scheduler.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/state/layered_tree_layout.h"
#include "features/graph/presentation/state/node_input.h"

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QHash>
#include <QPainterPath>
#include <QPen>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsPathItem;

namespace tovrin {

class GraphNodeButton;

// The layered graph inside its pan-and-zoom viewer. Given one layout input per node it lays the tree out
// in layers from left to right, builds each node's view with the node builder and draws each edge with
// the line the edge-path builder gives, stroked (never closed or filled) with the edge style. Only the
// items in sight are painted.
//
// The viewer shows the view controller's transform and writes the user's moves back to it: a drag pans,
// the mouse wheel and a pinch zoom around the pointer between the scales 0.1 and 1.2, a trackpad scroll
// pans. Pointer reports carry the pointer's position on the screen: a tap on a node on release (once the
// double-click interval has passed without a second press), a long press at its start (500 ms held
// still), a right click on press, and a double click anywhere at its second press. A node's buttons act
// themselves: the options button on press, the plus button on a tap.
//
// The keyboard reaches every node and its buttons: Tab and Shift+Tab walk them in the order of the tree
// (each node, then its options and plus buttons) and leave the view past the ends; Left goes to the
// parent, Right to the first child, Up and Down to the siblings (the layers run from left to right, so
// the arrows follow what the eye sees), Home and End to the first and last node. Enter or Space acts as
// a tap on what has the focus, the menu key or Shift+F10 asks for the node's options, "+" and "-" zoom
// in and out and "0" asks for the whole graph to be fitted into the view. The place the keyboard stands
// is ringed while the view has the keyboard's focus and is brought into sight.
//
// While it lives the view is the graph's content box for whoever holds its content key.
class LayeredGraphView final : public QGraphicsView, public GraphContentBox {
    Q_OBJECT
public:
    // Makes the view of one node; the view owns what it returns. Null leaves the node's place empty.
    using NodeBuilder = std::function<QGraphicsItem*(const NodeInput& input)>;
    // The line of one edge through its points, from the parent's side to the child's.
    using EdgePathBuilder = std::function<QPainterPath(const NodeInput& parent, const NodeInput& child,
                                                       const QList<QPointF>& points, const QPen& edgeStyle)>;

    struct Config {
        LayeredLayoutConfig layout;
        NodeBuilder nodeBuilder;
        EdgePathBuilder edgePathBuilder;
        QPen edgeStyle;
    };

    static constexpr qreal kMinViewerScale = 0.1;
    static constexpr qreal kMaxViewerScale = 1.2;
    static constexpr std::chrono::milliseconds kLongPressDuration{500};
    // One notch of a mouse wheel (120) zooms by e^(120 / 600), about 1.22.
    static constexpr qreal kWheelZoomDivisor = 600;
    // One press of "+" zooms by this much, one of "-" by its inverse.
    static constexpr qreal kKeyZoomFactor = 1.25;
    // How far from the viewer's edges a node reached with the keyboard is brought into sight.
    static constexpr qreal kFocusSightMargin = 24;

    // A place the keyboard can stand: a node (part 0) or one of its buttons (parts 1, 2, … in the order
    // the node shows them: its options button, then its plus button).
    struct FocusStop {
        QString nodeId;
        int part = 0;

        bool operator==(const FocusStop&) const = default;
    };

    // Without a scheduler nothing is timed: no long press, and a tap acts at once.
    LayeredGraphView(Config config, std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);
    ~LayeredGraphView() override;

    // Lays the graph out again, with new views for every node and edge, when the inputs differ from
    // those shown (or nothing is laid out yet); otherwise only the nodes' views are made again.
    void setInputs(const QList<NodeInput>& inputs);
    const QList<NodeInput>& inputs() const { return m_inputs; }
    // Makes every node's view again with the node builder and keeps the layout: the active node and
    // the dimming change, the places do not.
    void rebuildNodes();

    // The transform shown comes from the controller, and the user's pans and zooms go back to it. Without
    // one the view keeps its own.
    void setController(GraphViewController* controller);
    const ViewTransform& viewTransform() const { return m_shown; }
    // Through the controller when there is one.
    void setViewTransform(const ViewTransform& transform);

    // Attaches the view to the key, which it leaves when it goes.
    void setContentKey(std::shared_ptr<GraphContentKey> key);

    bool isLaidOut() const override;
    QSizeF contentSize() const override;
    QPointF mapFromScreen(const QPointF& screenPoint) const override;
    std::optional<QRectF> nodeRect(const NodeViewKey& key) const override;

    const LayeredTreeLayout::Result& layoutResult() const { return m_layout; }
    // The view built for the node, or null.
    QGraphicsItem* nodeItem(const QString& nodeId) const { return m_nodeItems.value(nodeId); }
    const QList<QGraphicsItem*>& nodeItems() const { return m_nodeItemList; }
    const QList<QGraphicsPathItem*>& edgeItems() const { return m_edgeItems; }
    // The buttons of all nodes, in node order.
    const QList<GraphNodeButton*>& nodeButtons() const { return m_buttons; }
    // The node's buttons in the order the node shows them.
    QList<GraphNodeButton*> buttonsOf(const QString& nodeId) const;
    // The ids of the nodes that have a view, in the order of the tree (depth first, children in their
    // order; nodes no walk reaches follow in input order).
    QStringList nodeIdsInTreeOrder() const;
    // The node's parent among the shown nodes ("" for none) and its shown children, in their order.
    QString parentOf(const QString& nodeId) const;
    QStringList childrenOf(const QString& nodeId) const;

    // Every node and button in the keyboard's order.
    QList<FocusStop> focusStops() const;
    // Where the keyboard stands, while that place still exists.
    std::optional<FocusStop> focusStop() const;
    // The node's view or the button a stop stands for; null when it does not exist.
    QGraphicsObject* focusStopObject(const FocusStop& stop) const;
    // Moves the keyboard's place (ringed and brought into sight while the view has the focus).
    void setFocusStop(const FocusStop& stop);
    // Whether the ring shows: the view has the focus and the keyboard moved it there.
    bool showsFocusRing() const;
    // What a tap on the node does, and what its options button or a right click does, at the node.
    void pressNode(const QString& nodeId);
    void requestNodeOptions(const QString& nodeId);
    // Zooms by the factor around the place the keyboard stands, or around the middle of the view.
    void zoomBy(qreal factor);

Q_SIGNALS:
    void nodeTapped(const QString& nodeId, const QPoint& globalPosition);
    void nodeLongPressed(const QString& nodeId, const QPoint& globalPosition);
    void nodeRightClicked(const QString& nodeId, const QPoint& globalPosition);
    void doubleTapped(const QPoint& globalPosition);
    // The menu key, Shift+F10 or assistive technology asks for the node's options.
    void nodeOptionsRequested(const QString& nodeId, const QPoint& globalPosition);
    // "0": the whole graph into the view.
    void fitRequested();

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Hit {
        QString nodeId;
        GraphNodeButton* button = nullptr;
        bool isNode() const { return !nodeId.isNull(); }
    };
    // One press of the left button, followed until its release.
    struct Press {
        bool active = false;
        QPointF viewPosition;
        QPoint globalPosition;
        QString nodeId;
        QPointer<GraphNodeButton> button;
        ViewTransform startTransform;
        bool panning = false;
        bool longPressed = false;
        // The second press of a double click: it zoomed, it neither taps nor long-presses.
        bool doubleClicked = false;
    };

    Hit hitAt(const QPointF& viewPosition) const;
    void clearNodes();
    void buildNodes();
    void buildEdges();
    void collectButtons(const QString& nodeId, QGraphicsItem* root);
    void collectTree();
    bool handleKey(QKeyEvent* event);
    // The stop the arrows and Home/End lead to from the current one; none where they lead nowhere.
    std::optional<FocusStop> stopForKey(int key) const;
    void activateFocusStop();
    void moveFocusTo(const FocusStop& stop);
    // The rectangle the ring goes round, in the graph's coordinates.
    QRectF focusRectOf(const FocusStop& stop) const;
    void bringIntoSight(const QRectF& graphRect);
    void announceFocus();
    // A point of the graph on the screen.
    QPoint globalPointOf(const QPointF& graphPoint) const;
    void applyTransform(const ViewTransform& transform);
    void zoomAround(const QPointF& viewPosition, qreal factor);
    void afterDoubleClickInterval(std::function<void()> action);
    void onLongPress();
    void updateCursor(const QPointF& viewPosition);

    Config m_config;
    std::shared_ptr<Scheduler> m_scheduler;
    QGraphicsScene* m_scene = nullptr;
    QPointer<GraphViewController> m_controller;
    std::shared_ptr<GraphContentKey> m_contentKey;
    ViewTransform m_shown;

    QList<NodeInput> m_inputs;
    bool m_hasLayout = false;
    LayeredTreeLayout::Result m_layout;
    QList<QGraphicsItem*> m_nodeItemList;
    QHash<QString, QGraphicsItem*> m_nodeItems;
    QHash<const QGraphicsItem*, QString> m_nodeIdOfRoot;
    QList<QGraphicsPathItem*> m_edgeItems;
    QList<GraphNodeButton*> m_buttons;
    QHash<QString, QList<GraphNodeButton*>> m_buttonsByNode;
    // The shown tree: each node's parent and children among the nodes that have a view.
    QHash<QString, QString> m_parents;
    QHash<QString, QStringList> m_children;

    FocusStop m_focus;
    bool m_keyboardFocus = false;
    // The menu key was handled as a key: the context-menu event some platforms send after it is not.
    bool m_menuKeyHandled = false;

    Press m_press;
    Timer m_longPressTimer;
    Timer m_tapTimer;
};

} // namespace tovrin
