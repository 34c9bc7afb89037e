/*
 * Places and draws the round add button of a graph node. The constructor passes the action and a
 * name built from the node's name to the base class, then sets the position once, from the view's
 * size and whether the node has relations. The drawn circle and the item's shape both come from
 * boundingRect(), so they stay the same.
 */
#include "features/graph/presentation/widgets/node_plus_button_widget.h"

#include "core/util/translations.h"
#include "features/graph/presentation/widgets/node_component_keys.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {

NodePlusButtonWidget::NodePlusButtonWidget(const Node& node, const QSizeF& size, Action add, QGraphicsItem* parent)
    : GraphNodeButton(Trigger::onTap,
                      tovrin::tr(QStringLiteral("graphList.addChild"), {{QStringLiteral("name"), node.name().value()}}),
                      std::move(add), parent) {
    setObjectName(NodeComponentKeys::nodePlusKey(node.id().value()));
    setIcon(QStringLiteral("assets/icons/plus.svg"), kIconSize, Qt::white);
    setPos(placement(size, !node.relations().isEmpty()));
}

QPointF NodePlusButtonWidget::placement(const QSizeF& size, bool hasShownChildren) {
    const qreal w = size.width();
    const qreal h = size.height();
    // The height cancels out in both cases: y is 63 - 34 = 29 without children and 72 + 6 = 78
    // with them. For a width of 200, x is 166 or 83.
    if (!hasShownChildren) {
        // 0 from the right and h - 46 - 17 from the bottom: centred on the box's middle, 46 below the top.
        return QPointF(w - kSize, h - (h - 46 - 17) - kSize);
    }
    // (w - 34) / 2 from the right and h - 34 - 72 - 6 from the bottom: centred 6 below the box.
    return QPointF(w - (w - kSize) / 2 - kSize, h - (h - kSize - 72 - 6) - kSize);
}

QRectF NodePlusButtonWidget::boundingRect() const {
    return QRectF(0, 0, kSize, kSize);
}

// Qt hit-tests against this, so the corners of the square around the circle do not count.
QPainterPath NodePlusButtonWidget::shape() const {
    QPainterPath path;
    path.addEllipse(boundingRect());
    return path;
}

void NodePlusButtonWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(kCircleColor));
    painter->drawEllipse(boundingRect());
    // (34 - 18) / 2 = 8 on each side centres the plus.
    const qreal inset = (kSize - kIconSize) / 2;
    paintIcon(painter, QRectF(inset, inset, kIconSize, kIconSize));
}

} // namespace tovrin
