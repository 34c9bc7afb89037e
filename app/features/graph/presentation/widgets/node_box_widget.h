#pragma once

#include "core/domain/entities/node.h"

#include <QColor>
#include <QGraphicsObject>
#include <QString>
#include <QStringList>

namespace tovrin {

// The coloured box of a graph node with the node's name: 20 below the node's top, 52 high, as wide as
// the name needs (inner margins 14, border 2) but at least 100; given maxWidth (the node's width less
// the plus button's room), exactly that wide. A name too long for one line wraps onto a second, and
// what does not fit there is cut with an ellipsis (the whole name shows as the tooltip). The border
// shows in the active colour on the active node and in the fill colour otherwise.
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
    // The name as drawn, its lines joined by a line break (cut with an ellipsis when it does not fit).
    QString shownText() const { return m_lines.join(QLatin1Char('\n')); }
    const QStringList& shownLines() const { return m_lines; }
    QColor fillColor() const { return m_fill; }
    QColor borderColor() const { return m_border; }
    QColor textColor() const { return m_textColor; }
    qreal cornerRadius() const { return m_radius; }

    // The fill of each node type.
    static QColor typeColor(NodeType type);
    // The name in at most two lines of `width`, broken between words where it can be; the second line
    // ends with an ellipsis when the rest does not fit.
    static QStringList nameLines(const QString& name, const QFont& font, qreal width);

private:
    qreal m_width = kMinimumWidth;
    qreal m_radius = 10;
    QStringList m_lines;
    QColor m_fill;
    QColor m_border;
    QColor m_textColor;
};

} // namespace tovrin
