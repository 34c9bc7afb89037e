#pragma once

#include "core/domain/entities/node.h"

#include <QColor>
#include <QGraphicsObject>
#include <QString>

namespace tovrin {

// The coloured box of a graph node with the node's name on one line: 20 below the node's top, 52 high,
// as wide as the name needs (inner margins 14, border 2) but at least 100; given maxWidth (the node's
// width less the plus button's room), exactly that wide, the name cut with an ellipsis should it not
// fit. The border shows in the active colour on the active node and in the fill colour otherwise.
class NodeBoxWidget final : public QGraphicsObject {
    Q_OBJECT
public:
    enum { Type = UserType + 0x471 };
    static constexpr qreal kTop = 20;
    static constexpr qreal kHeight = 52;
    static constexpr qreal kMinimumWidth = 100;
    static constexpr qreal kHorizontalMargin = 14;
    static constexpr qreal kVerticalMargin = 10;
    static constexpr qreal kBorderWidth = 2;
    static constexpr QRgb kActiveBorderColor = 0xFF343CDD;
    static constexpr QRgb kDarkTextColor = 0xFF0B1031;

    NodeBoxWidget(bool isActive, const Node& node, qreal maxWidth, QGraphicsItem* parent = nullptr);

    int type() const override { return Type; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    qreal width() const { return m_width; }
    // The name as drawn (cut with an ellipsis when it does not fit).
    const QString& shownText() const { return m_text; }
    QColor fillColor() const { return m_fill; }
    QColor borderColor() const { return m_border; }
    QColor textColor() const { return m_textColor; }
    qreal cornerRadius() const { return m_radius; }

    // The fill of each node type.
    static QColor typeColor(NodeType type);

private:
    qreal m_width = kMinimumWidth;
    qreal m_radius = 10;
    QString m_text;
    QColor m_fill;
    QColor m_border;
    QColor m_textColor;
};

} // namespace tovrin
