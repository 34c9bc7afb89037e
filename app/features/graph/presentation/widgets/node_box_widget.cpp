#include "features/graph/presentation/widgets/node_box_widget.h"

#include "core/presentation/extensions/node_type_presentation.h"
#include "features/graph/presentation/widgets/graph_node_styles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace tovrin {

namespace {

QPainterPath nodeBoxOutline(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

QStringList NodeBoxWidget::nameLines(const QString& name, const QFont& font, qreal width) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(name) <= width) {
        return {name};
    }
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return {metrics.elidedText(name, Qt::ElideRight, width)};
    }
    first.setLineWidth(std::max<qreal>(0, width));
    layout.endLayout();
    const int taken = std::max(1, first.textLength());
    const QString firstLine = name.left(taken).trimmed();
    const QString rest = name.mid(taken).trimmed();
    if (rest.isEmpty()) {
        return {firstLine};
    }
    return {firstLine, metrics.elidedText(rest, Qt::ElideRight, width)};
}

QColor NodeBoxWidget::typeColor(NodeType type) {
    // A node without a type is drawn like a part.
    return color(type == NodeType::none ? NodeType::part : type);
}

NodeBoxWidget::NodeBoxWidget(bool isActive, const Node& node, qreal maxWidth, QGraphicsItem* parent)
    : QGraphicsObject(parent) {
    setPos(0, kTop);
    const QFontMetricsF metrics(GraphNodeStyles::nodeTextStyle());
    const QString name = node.name().value();
    const qreal padding = 2 * (kHorizontalMargin + kBorderWidth);
    m_width = std::max(kMinimumWidth, metrics.horizontalAdvance(name) + padding);
    if (maxWidth > 0) {
        // The node is sized for its name and its label: where the label is the wider, the box widens
        // with it, so that the edges and the plus button, placed by the node's width, meet the box.
        m_width = maxWidth;
    }
    m_lines = nameLines(name, GraphNodeStyles::nodeTextStyle(), std::max<qreal>(0, m_width - padding));
    if (m_lines.size() > 1) {
        setToolTip(name);
    }
    m_radius = node.type() == NodeType::main ? 26 : 10;
    m_fill = typeColor(node.type());
    m_border = isActive ? QColor::fromRgba(kActiveBorderColor) : m_fill;
    m_textColor = node.type() == NodeType::system ? QColor::fromRgba(kDarkTextColor) : QColor(Qt::white);
}

QRectF NodeBoxWidget::boundingRect() const {
    return QRectF(0, 0, m_width, kHeight);
}

QPainterPath NodeBoxWidget::shape() const {
    return nodeBoxOutline(boundingRect(), m_radius);
}

void NodeBoxWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF outer = boundingRect();
    const QRectF inner = outer.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
    painter->setPen(Qt::NoPen);
    if (m_border == m_fill) {
        painter->setBrush(m_fill);
        painter->drawRoundedRect(outer, m_radius, m_radius);
    } else {
        // The border is a ring inside the box: nothing is painted twice, so a dimmed node shows no seam.
        const qreal innerRadius = std::max<qreal>(0, m_radius - kBorderWidth);
        const QPainterPath fill = nodeBoxOutline(inner, innerRadius);
        painter->setBrush(m_border);
        painter->drawPath(nodeBoxOutline(outer, m_radius).subtracted(fill));
        painter->setBrush(m_fill);
        painter->drawPath(fill);
    }
    painter->setPen(m_textColor);
    painter->setFont(GraphNodeStyles::nodeTextStyle());
    if (m_lines.size() < 2) {
        const QRectF textArea =
            inner.adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
        painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_lines.value(0));
        return;
    }
    // Two lines take the box's whole inner height; the margins above and below give way to them.
    const qreal lineHeight = QFontMetricsF(GraphNodeStyles::nodeTextStyle()).height();
    const qreal top = inner.top() + (inner.height() - 2 * lineHeight) / 2;
    for (int i = 0; i < 2; ++i) {
        const QRectF line(inner.left() + kHorizontalMargin, top + i * lineHeight, inner.width() - 2 * kHorizontalMargin,
                          lineHeight);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_lines[i]);
    }
}

} // namespace tovrin
