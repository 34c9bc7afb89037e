#pragma once

#include "core/domain/entities/node_type.h"
#include "features/graph/presentation/widgets/graph_pressable.h"

#include <functional>

namespace tovrin {

// The add button that leads a group of the list: full width, a dashed rounded border in the type's
// colour around a pale fill, "Add <type>" and a plus. A tap asks for the create sheet of that type.
class CreateNodeButtonWidget final : public GraphPressable {
    Q_OBJECT
public:
    static constexpr int kMinHeight = 40;

    CreateNodeButtonWidget(NodeType nodeType, std::function<void()> onTap, QWidget* parent = nullptr);

    NodeType nodeType() const { return m_nodeType; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NodeType m_nodeType;
};

} // namespace tovrin
