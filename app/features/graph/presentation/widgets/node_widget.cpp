/*
 * Assembles a graph node from child items that do the drawing, while this item holds them, sets
 * the opacity and reports the given size as its bounds. The children are parented to it and are
 * deleted with it.
 */
#include "features/graph/presentation/widgets/node_widget.h"

#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"

namespace tovrin {

qreal NodeWidget::labelRightInset(const Node& node) {
    return node.type() != NodeType::part && node.relations().isEmpty() ? kPlusRoom : 0;
}

NodeWidget::NodeWidget(const Node& node, const QSizeF& size, bool isActive, bool isCut,
                       GraphNodeButton::Action onOptions, GraphNodeButton::Action onAdd, QGraphicsItem* parent)
    : QGraphicsObject(parent), m_size(size), m_active(isActive), m_cut(isCut) {
    // Qt then never calls paint(), which is why it is empty below.
    setFlag(ItemHasNoContents);
    setOpacity(isCut ? kCutOpacity : 1.0);
    const qreal inset = labelRightInset(node);
    // Children stack in the order they are made: label, box, plus button on top.
    m_label = new NodeLabelWidget(isActive, node, size.width() - inset, std::move(onOptions), this);
    // Same narrowed width as the label: 160 of 200 when the inset is 40. The plus button gets the
    // full size instead, as it places itself from the right edge.
    m_box = new NodeBoxWidget(isActive, node, size.width() - inset, this);
    if (node.type() != NodeType::part) {
        m_plus = new NodePlusButtonWidget(node, size, std::move(onAdd), this);
    }
}

QRectF NodeWidget::boundingRect() const {
    return QRectF(QPointF(0, 0), m_size);
}

void NodeWidget::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

} // namespace tovrin
