#pragma once

#include "core/domain/entities/node.h"
#include "features/graph/presentation/widgets/graph_node_button.h"

#include <QGraphicsObject>
#include <QSizeF>

namespace tovrin {

class NodeBoxWidget;
class NodeLabelWidget;
class NodePlusButtonWidget;

// One node of the graph, exactly the size the sizer gave it: from bottom to top the label row, the box
// and the plus button. A node of the cut subtree is drawn at 0.4 opacity. Its sizes are logical pixels,
// unaffected by the platform's text scaling, so they agree with what the sizer measured.
class NodeWidget final : public QGraphicsObject {
    Q_OBJECT
public:
    static constexpr qreal kCutOpacity = 0.4;
    // Reserved at the right of a node without shown children (not a part): the plus button's room.
    static constexpr qreal kPlusRoom = 40;

    NodeWidget(const Node& node, const QSizeF& size, bool isActive, bool isCut, GraphNodeButton::Action onOptions,
               GraphNodeButton::Action onAdd, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    bool isActive() const { return m_active; }
    bool isCut() const { return m_cut; }
    NodeLabelWidget* label() const { return m_label; }
    NodeBoxWidget* box() const { return m_box; }
    // Null for parts.
    NodePlusButtonWidget* plusButton() const { return m_plus; }
    // R of the label row: 40 for a node that is not a part and has no shown children, else 0.
    static qreal labelRightInset(const Node& node);

private:
    QSizeF m_size;
    bool m_active = false;
    bool m_cut = false;
    NodeLabelWidget* m_label = nullptr;
    NodeBoxWidget* m_box = nullptr;
    NodePlusButtonWidget* m_plus = nullptr;
};

} // namespace tovrin
