/*
 * Paints the line above a graph node's box and places the options button at its right end. Text,
 * colour and button position are worked out once in the constructor from the node, the active flag
 * and the width; painting only draws the stored results.
 */
#include "features/graph/presentation/widgets/node_label_widget.h"

#include "core/presentation/extensions/node_presentation.h"
#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_node_styles.h"
#include "features/graph/presentation/widgets/node_component_keys.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tovrin {

NodeMoreButton::NodeMoreButton(const Node& node, const QColor& color, Action onOptions, QGraphicsItem* parent)
    : GraphNodeButton(
          Trigger::onPress,
          tovrin::tr(QStringLiteral("graphList.nodeOptions"), {{QStringLiteral("name"), node.name().value()}}),
          std::move(onOptions), parent) {
    // Built from the node's id rather than its name, so two nodes with the same name still get
    // different object names.
    setObjectName(NodeComponentKeys::nodeMoreKey(node.id().value()));
    setIcon(QStringLiteral("assets/icons/dots-vertical.svg"), kSize, color);
}

QRectF NodeMoreButton::boundingRect() const {
    return QRectF(0, 0, kSize, kSize);
}

void NodeMoreButton::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    paintIcon(painter, boundingRect());
}

// The width is raised to at least the button's 16, so the button never starts left of the row. A
// width of 100 gives the text 100 - 4 - 16 = 80 and puts the button at 84; a width of 10 becomes
// 16, with no room for text and the button at 0.
NodeLabelWidget::NodeLabelWidget(bool isActive, const Node& node, qreal width, GraphNodeButton::Action onOptions,
                                 QGraphicsItem* parent)
    : QGraphicsObject(parent), m_width(std::max<qreal>(width, NodeMoreButton::kSize)),
      m_color(QColor::fromRgba(isActive ? kActiveColor : kInactiveColor)) {
    const qreal textWidth = std::max<qreal>(0, m_width - kGap - NodeMoreButton::kSize);
    m_text =
        QFontMetricsF(GraphNodeStyles::labelTextStyle()).elidedText(localizedLabel(node), Qt::ElideRight, textWidth);
    // The button is a child item, so it moves with the row and is deleted with it.
    m_moreButton = new NodeMoreButton(node, m_color, std::move(onOptions), this);
    m_moreButton->setPos(m_width - NodeMoreButton::kSize, 0);
}

QRectF NodeLabelWidget::boundingRect() const {
    return QRectF(0, 0, m_width, kHeight);
}

void NodeLabelWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setPen(m_color);
    painter->setFont(GraphNodeStyles::labelTextStyle());
    // Must stay the same width the constructor cut the text to; a narrower area here would clip
    // the ellipsis.
    const QRectF textArea(0, 0, std::max<qreal>(0, m_width - kGap - NodeMoreButton::kSize), kHeight);
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
}

} // namespace tovrin
