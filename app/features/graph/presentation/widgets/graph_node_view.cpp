/*
 * Builds the graph item for one node: it looks the node up in the shared context, attaches itself
 * to the node's key and puts a NodeWidget under itself as a child item, while painting nothing of
 * its own. The constructor does this once and nothing here updates a view afterwards, so a change
 * of the active node or of the cut shows only in a newly built view. The other methods read what
 * the constructor stored, and the accessible texts are empty when the node was not found.
 */
#include "features/graph/presentation/widgets/graph_node_view.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"

namespace tovrin {

GraphNodeView::GraphNodeView(const NodeInput& input, std::shared_ptr<const GraphNodeViewContext> context,
                             QGraphicsItem* parent)
    : QGraphicsObject(parent), m_input(input), m_context(std::move(context)) {
    setFlag(ItemHasNoContents);
    const Node* found = m_context ? m_context->filteredNodes.find(input.id) : nullptr;
    // An unknown id leaves m_key, m_node, m_widget and m_title empty, which the accessors below
    // test for; the item still takes up the size from the layout input.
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

    // The actions capture the shared context and a copy of the node, not this view, so what they
    // need lives as long as they do.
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
    m_node = node;
    m_title = m_context->titles.value(input.id, node.name().value());
    // Only a node that shares its type and name has an entry in titles, so only its buttons are
    // renamed here, for example with "Seal (Part 3)" in place of "Seal".
    if (m_context->titles.contains(input.id)) {
        const TrArgs named = {{QStringLiteral("name"), m_title}};
        m_widget->label()->moreButton()->setAccessibleName(tovrin::tr(QStringLiteral("graphList.nodeOptions"), named));
        if (NodePlusButtonWidget* plus = m_widget->plusButton()) {
            plus->setAccessibleName(tovrin::tr(QStringLiteral("graphList.addChild"), named));
        }
    }
}

QString GraphNodeView::accessibleName() const {
    if (!m_node) {
        return QString();
    }
    const QString type = localizedName(m_node->type());
    // A node without a type goes by its name.
    if (type.isEmpty()) {
        return m_title;
    }
    return tovrin::tr(QStringLiteral("graphList.graphNode"),
                      {{QStringLiteral("type"), type}, {QStringLiteral("name"), m_title}});
}

QString GraphNodeView::accessibleDescription() const {
    return m_node ? localizedLabel(*m_node) : QString();
}

// Label and box are separate items, so their rectangles are united in scene coordinates. An empty
// view answers with its layout area.
QRectF GraphNodeView::focusRect() const {
    if (m_widget == nullptr) {
        return sceneBoundingRect();
    }
    return m_widget->label()->sceneBoundingRect().united(m_widget->box()->sceneBoundingRect());
}

bool GraphNodeView::isActiveNode() const {
    return m_node && m_context && m_context->activeNodeId == m_node->id().value();
}

QRectF GraphNodeView::boundingRect() const {
    return QRectF(QPointF(0, 0), m_input.size);
}

void GraphNodeView::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

bool GraphNodeView::isInCutSubtree(const QString& nodeId) const {
    return m_context && m_context->cutSubtree.contains(nodeId);
}

} // namespace tovrin
