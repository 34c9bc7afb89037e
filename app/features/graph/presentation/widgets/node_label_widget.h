#pragma once

#include "core/domain/entities/node.h"
#include "features/graph/presentation/widgets/graph_node_button.h"

#include <QColor>
#include <QGraphicsObject>
#include <QString>

namespace tovrin {

// The options button above a graph node's box: the 16-pixel "dots-vertical" icon; it acts on press. It
// is named after its node ("Options for Motor A").
class NodeMoreButton final : public GraphNodeButton {
    Q_OBJECT
public:
    static constexpr qreal kSize = 16;

    NodeMoreButton(const Node& node, const QColor& color, Action onOptions, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

// The row above a graph node's box: the node's type and number ("System 2") on one line, cut with an
// ellipsis, then a gap of 4 and the options button at the row's right end. The row is `width` wide;
// label and icon take the active colour on the active node.
class NodeLabelWidget final : public QGraphicsObject {
    Q_OBJECT
public:
    enum { Type = UserType + 0x472 };
    static constexpr qreal kHeight = 16;
    static constexpr qreal kGap = 4;
    static constexpr QRgb kActiveColor = 0xFF343CDD;
    static constexpr QRgb kInactiveColor = 0xFF4B5565;

    NodeLabelWidget(bool isActive, const Node& node, qreal width, GraphNodeButton::Action onOptions,
                    QGraphicsItem* parent = nullptr);

    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The label as drawn (cut with an ellipsis when it does not fit).
    const QString& shownText() const { return m_text; }
    QColor color() const { return m_color; }
    NodeMoreButton* moreButton() const { return m_moreButton; }

private:
    qreal m_width = 0;
    QString m_text;
    QColor m_color;
    NodeMoreButton* m_moreButton = nullptr;
};

} // namespace tovrin
