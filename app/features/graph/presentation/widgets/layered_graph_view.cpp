#include "features/graph/presentation/widgets/layered_graph_view.h"

#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/widgets/graph_node_button.h"
#include "features/graph/presentation/widgets/graph_view_accessible.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>

#include <cmath>

namespace tovrin {

namespace {

// The scene reaches far beyond the graph in every direction, so the scroll bars (never shown) stay at 0
// for any translation and the transform alone places the graph, to the sub-pixel.
constexpr qreal kLayeredSceneReach = 1e6;
// Edges under the nodes.
constexpr qreal kLayeredEdgeZ = 0;
constexpr qreal kLayeredNodeZ = 1;

bool isUsableTransform(const ViewTransform& transform) {
    return std::isfinite(transform.scale) && transform.scale > 0 && std::isfinite(transform.translation.x()) &&
           std::isfinite(transform.translation.y());
}

} // namespace

LayeredGraphView::LayeredGraphView(Config config, std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QGraphicsView(parent), m_config(std::move(config)), m_scheduler(std::move(scheduler)) {
    installGraphViewAccessibility();
    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(-kLayeredSceneReach, -kLayeredSceneReach, 2 * kLayeredSceneReach, 2 * kLayeredSceneReach);
    setScene(m_scene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setDragMode(QGraphicsView::NoDrag);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setMouseTracking(true);
    applyTransform(m_shown);
}

LayeredGraphView::~LayeredGraphView() {
    if (m_contentKey) {
        m_contentKey->detach(this);
    }
    m_longPressTimer = Timer();
    m_tapTimer = Timer();
}

void LayeredGraphView::setContentKey(std::shared_ptr<GraphContentKey> key) {
    if (m_contentKey) {
        m_contentKey->detach(this);
    }
    m_contentKey = std::move(key);
    if (m_contentKey) {
        m_contentKey->attach(this);
    }
}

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
    setTransform(
        QTransform(transform.scale, 0, 0, transform.scale, transform.translation.x(), transform.translation.y()));
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void LayeredGraphView::setInputs(const QList<NodeInput>& inputs) {
    if (m_hasLayout && inputs == m_inputs) {
        rebuildNodes();
        return;
    }
    m_inputs = inputs;
    m_layout = LayeredTreeLayout::layOut(m_inputs, m_config.layout);
    m_hasLayout = true;
    // A graph too large for the usual reach (a chain of thousands) still fits in the scene.
    const qreal reach = std::max(kLayeredSceneReach, 4 * std::max(m_layout.size.width(), m_layout.size.height()));
    m_scene->setSceneRect(-reach, -reach, 2 * reach, 2 * reach);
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

void LayeredGraphView::clearNodes() {
    m_buttons.clear();
    m_nodeItems.clear();
    m_nodeIdOfRoot.clear();
    const QList<QGraphicsItem*> old = std::exchange(m_nodeItemList, {});
    for (QGraphicsItem* item : old) {
        delete item;
    }
}

void LayeredGraphView::buildNodes() {
    if (!m_config.nodeBuilder) {
        return;
    }
    m_nodeItemList.reserve(m_inputs.size());
    for (qsizetype i = 0; i < m_inputs.size() && i < m_layout.nodeRects.size(); ++i) {
        const NodeInput& input = m_inputs[i];
        QGraphicsItem* item = m_config.nodeBuilder(input);
        if (item == nullptr) {
            continue;
        }
        item->setPos(m_layout.nodeRects[i].topLeft());
        item->setZValue(kLayeredNodeZ);
        m_scene->addItem(item);
        m_nodeItemList.append(item);
        if (!m_nodeItems.contains(input.id)) {
            m_nodeItems.insert(input.id, item);
        }
        m_nodeIdOfRoot.insert(item, input.id);
        collectButtons(item);
    }
}

void LayeredGraphView::collectButtons(QGraphicsItem* root) {
    QList<QGraphicsItem*> pending{root};
    while (!pending.isEmpty()) {
        QGraphicsItem* item = pending.takeFirst();
        if (item->type() == GraphNodeButton::Type) {
            m_buttons.append(static_cast<GraphNodeButton*>(item));
        }
        pending.append(item->childItems());
    }
}

void LayeredGraphView::buildEdges() {
    if (!m_config.edgePathBuilder) {
        return;
    }
    m_edgeItems.reserve(m_layout.edges.size());
    for (const LaidOutEdge& edge : std::as_const(m_layout.edges)) {
        if (edge.parent < 0 || edge.parent >= m_inputs.size() || edge.child < 0 || edge.child >= m_inputs.size()) {
            continue;
        }
        const QPainterPath path =
            m_config.edgePathBuilder(m_inputs[edge.parent], m_inputs[edge.child], edge.points, m_config.edgeStyle);
        auto* item = new QGraphicsPathItem(path);
        item->setPen(m_config.edgeStyle);
        item->setBrush(Qt::NoBrush);
        item->setZValue(kLayeredEdgeZ);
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
    if (item == nullptr || item->scene() != m_scene) {
        return std::nullopt;
    }
    return item->sceneBoundingRect();
}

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
    m_longPressTimer = Timer();
    m_press = Press();
    const Hit hit = hitAt(position);
    if (hit.button != nullptr && hit.button->trigger() == GraphNodeButton::Trigger::onPress) {
        hit.button->activate(global);
        return;
    }
    m_press.active = true;
    m_press.viewPosition = position;
    m_press.globalPosition = global;
    m_press.nodeId = hit.nodeId;
    m_press.button = hit.button;
    m_press.startTransform = m_shown;
    if (hit.isNode() && hit.button == nullptr && m_scheduler) {
        m_longPressTimer = m_scheduler->singleShot(kLongPressDuration, [this] { onLongPress(); });
    }
}

void LayeredGraphView::onLongPress() {
    if (!m_press.active || m_press.panning || m_press.doubleClicked || m_press.nodeId.isNull()) {
        return;
    }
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
    if (!m_press.panning && !m_press.longPressed &&
        delta.manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
        m_press.panning = true;
        m_longPressTimer = Timer();
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (m_press.panning) {
        setViewTransform(ViewTransform{m_press.startTransform.scale, m_press.startTransform.translation + delta});
    }
}

void LayeredGraphView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_press.active) {
        return;
    }
    const Press press = std::exchange(m_press, Press());
    m_longPressTimer = Timer();
    updateCursor(event->position());
    if (press.panning || press.longPressed || press.doubleClicked) {
        return;
    }
    const Hit hit = hitAt(event->position());
    const QPoint global = event->globalPosition().toPoint();
    if (press.button) {
        if (hit.button == press.button.data()) {
            QPointer<GraphNodeButton> button = press.button;
            afterDoubleClickInterval([button, global] {
                if (button) {
                    button->activate(global);
                }
            });
        }
        return;
    }
    if (press.nodeId.isNull() || hit.nodeId != press.nodeId || hit.button != nullptr) {
        return;
    }
    const QString nodeId = press.nodeId;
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
    if (!m_press.active) {
        m_press = Press();
        m_press.active = true;
        m_press.viewPosition = event->position();
        m_press.globalPosition = event->globalPosition().toPoint();
        m_press.startTransform = m_shown;
    }
    m_press.doubleClicked = true;
    Q_EMIT doubleTapped(event->globalPosition().toPoint());
}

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
    zoomAround(event->position(), std::exp(notches / kWheelZoomDivisor));
}

bool LayeredGraphView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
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
    if (scale == m_shown.scale) {
        return;
    }
    // The graph point under the pointer stays under it.
    const QPointF graphPoint = m_shown.inverted(viewPosition);
    setViewTransform(ViewTransform{scale, viewPosition - graphPoint * scale});
}

void LayeredGraphView::keyPressEvent(QKeyEvent* event) {
    // The scroll bars are not the viewer's: keys go to the screen around it.
    event->ignore();
}

void LayeredGraphView::contextMenuEvent(QContextMenuEvent* event) {
    // The right press has already opened the node menu.
    event->accept();
}

void LayeredGraphView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    applyTransform(m_shown);
}

void LayeredGraphView::updateCursor(const QPointF& viewPosition) {
    const Hit hit = hitAt(viewPosition);
    viewport()->setCursor(hit.isNode() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

} // namespace tovrin
