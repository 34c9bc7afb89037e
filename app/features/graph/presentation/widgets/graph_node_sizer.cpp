/*
 * Turns each node of the map into a layout input: its id, its children's ids in relation order,
 * and a box of fixed height whose width comes from measuring its name and label.
 */
#include "features/graph/presentation/widgets/graph_node_sizer.h"

#include "core/presentation/extensions/node_presentation.h"
#include "features/graph/presentation/widgets/graph_node_styles.h"
#include "features/graph/presentation/widgets/text_measurer.h"

#include <algorithm>

namespace tovrin {

GraphNodeSizer::GraphNodeSizer(std::shared_ptr<const TextMeasurer> measurer)
    : m_measurer(measurer ? std::move(measurer) : FontTextMeasurer::shared()) {}

qreal GraphNodeSizer::calculateTextWidth(const QString& text, const QFont& style) const {
    QFont font = style;
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    return m_measurer->width(text, font);
}

QList<NodeInput> GraphNodeSizer::convertNodesToNodeInputs(const NodeMap& nodes) const {
    QList<NodeInput> inputs;
    inputs.reserve(nodes.size());
    for (const Node& node : nodes) {
        NodeInput input;
        input.id = node.id().value();
        input.childIds.reserve(node.relations().size());
        for (const Relation& relation : node.relations()) {
            input.childIds.append(relation.childId());
        }
        const qreal nameWidth =
            std::min(calculateTextWidth(node.name().value(), GraphNodeStyles::nodeTextStyle()), kMaxNameWidth) +
            kNamePadding;
        // A name measuring 50 gives 82 with padding and is raised to 100; one of 300 is capped at
        // 240 and gives 272. A label of 90 needs 110 and would widen the first box, not the
        // second.
        qreal width = nameWidth > kMinimumWidth ? nameWidth : kMinimumWidth;
        const qreal labelWidth =
            calculateTextWidth(localizedLabel(node), GraphNodeStyles::labelTextStyle()) + kLabelExtra;
        if (labelWidth > width) {
            width = labelWidth;
        }
        // Added after the maximum is taken, so the room is never swallowed by it: 100 becomes 140.
        if (node.type() != NodeType::part && input.childIds.isEmpty()) {
            width += kPlusButtonRoom;
        }
        input.size = QSizeF(width, kNodeHeight);
        inputs.append(std::move(input));
    }
    return inputs;
}

// Captures a copy of the sizer, which shares the measurer, so the converter may outlive this
// object.
NodeInputConverter GraphNodeSizer::converter() const {
    return [sizer = *this](const NodeMap& nodes) { return sizer.convertNodesToNodeInputs(nodes); };
}

} // namespace tovrin
