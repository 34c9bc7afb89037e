#pragma once

#include "core/domain/entities/node.h"
#include "features/graph/presentation/widgets/graph_node_button.h"

#include <QGraphicsObject>
#include <QSizeF>

namespace tovrin {

// The round button that adds a child to a graph node: an 18-pixel white plus on a dark circle, 34 by 34.
// Beside the box in the room at the right of a node without shown children (its centre level with the
// box's), centred below the box with a gap of 6 on a node with children. A tap adds a child. Parts get
// none (the node view does not make one). It is named after its node ("Add child to Motor A").
class NodePlusButtonWidget final : public GraphNodeButton {
    Q_OBJECT
public:
    static constexpr qreal kSize = 34;
    static constexpr qreal kIconSize = 18;
    static constexpr QRgb kCircleColor = 0xFF0B1031;

    // The node's size is the node view's; add runs on a tap.
    NodePlusButtonWidget(const Node& node, const QSizeF& size, Action add, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The button's top-left corner in a node view of the size.
    static QPointF placement(const QSizeF& size, bool hasShownChildren);
};

} // namespace tovrin
