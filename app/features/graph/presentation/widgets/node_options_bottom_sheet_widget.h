#pragma once

#include "core/domain/entities/node_type.h"
#include "features/graph/presentation/widgets/graph_pressable.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace tovrin {

class BottomSheetTitle;

// One row of the choice sheet: full width, filled with the type's colour, "Add <type>" and a plus.
class NodeOptionRowWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;

    explicit NodeOptionRowWidget(NodeType nodeType, QWidget* parent = nullptr);

    NodeType nodeType() const { return m_nodeType; }
    QString label() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_nodeType;
};

// The choice sheet of "add a child": its title, then one full-width row per offered type in the
// type's colour, reading "Add <type>" with a plus. A tap on a row reports that type; the caller closes
// the sheet and goes on.
class NodeOptionsBottomSheetWidget final : public QWidget {
    Q_OBJECT
public:
    NodeOptionsBottomSheetWidget(QList<NodeType> nodeTypes, std::function<void(NodeType)> onSelected,
                                 QWidget* parent = nullptr);

    const QList<NodeType>& nodeTypes() const { return m_nodeTypes; }
    BottomSheetTitle* titleBar() const { return m_title; }
    // In the order of the types.
    const QList<NodeOptionRowWidget*>& rows() const { return m_rows; }

private:
    QList<NodeType> m_nodeTypes;
    std::function<void(NodeType)> m_onSelected;
    BottomSheetTitle* m_title = nullptr;
    QList<NodeOptionRowWidget*> m_rows;
};

// The colour of text and icons drawn on a node type's colour: dark on the light system yellow, white
// on every other type.
QColor nodeTypeContentColor(NodeType type);

} // namespace tovrin
