/*
 * Builds layout inputs without measuring any text: the height is fixed, and the width takes one of
 * two values by the node's type and whether it has children.
 */
#include "features/graph/presentation/state/node_input.h"

namespace tovrin {

QList<NodeInput> minimumNodeInputs(const NodeMap& nodes) {
    QList<NodeInput> inputs;
    inputs.reserve(nodes.size());
    for (const Node& node : nodes) {
        NodeInput input;
        input.id = node.id().value();
        for (const Relation& relation : node.relations()) {
            input.childIds.append(relation.childId());
        }
        qreal width = kNodeInputMinimumWidth;
        // Tested only after the loop above has filled childIds.
        if (node.type() != NodeType::part && input.childIds.isEmpty()) {
            width += kNodeInputPlusButtonRoom;
        }
        input.size = QSizeF(width, kNodeInputHeight);
        inputs.append(input);
    }
    return inputs;
}

} // namespace tovrin
