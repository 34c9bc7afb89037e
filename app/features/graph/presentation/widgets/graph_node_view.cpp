#include "features/graph/presentation/widgets/graph_node_view.h"

#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/widgets/node_widget.h"

namespace tovrin {

GraphNodeView::GraphNodeView(const NodeInput& input, std::shared_ptr<const GraphNodeViewContext> context,
                             QGraphicsItem* parent)
    : QGraphicsObject(parent), m_input(input), m_context(std::move(context)) {
    setFlag(ItemHasNoContents);
    const Node* found = m_context ? m_context->filteredNodes.find(input.id) : nullptr;
    if (found == nullptr) {
        return;
    }
    const Node node = *found;
    NodeKeyManager& keys = NodeKeyManager::instance();
    m_key = keys.keyFor(input.id);
    if (!m_key) {
        m_key = keys.setKey(input.id, std::make_shared<NodeViewKey>(input.id));
    }
    m_key->attach(this);

    const std::shared_ptr<const GraphNodeViewContext> shared = m_context;
    GraphNodeButton::Action onOptions = [shared, node](const QPoint& globalPosition) {
        if (shared->showNodeOptions) {
            shared->showNodeOptions(globalPosition, node);
        }
    };
    GraphNodeButton::Action onAdd = [shared, node](const QPoint&) {
        if (shared->createNode) {
            shared->createNode(node);
        }
    };
    m_widget = new NodeWidget(node, input.size, m_context->activeNodeId == input.id, isInCutSubtree(input.id),
                              std::move(onOptions), std::move(onAdd), this);
}

QRectF GraphNodeView::boundingRect() const {
    return QRectF(QPointF(0, 0), m_input.size);
}

void GraphNodeView::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

bool GraphNodeView::isInCutSubtree(const QString& nodeId) const {
    return m_context && m_context->cutSubtree.contains(nodeId);
}

} // namespace tovrin
