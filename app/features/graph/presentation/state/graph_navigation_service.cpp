/*
 * Sorts the active node's children into groups by type and passes navigation calls on to the two
 * cubits. The grouping is a free function over a given state; the service's method of the same
 * name applies it to the graph cubit's current state.
 */
#include "features/graph/presentation/state/graph_navigation_service.h"

#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"

namespace tovrin {

QList<NodeTypeGroup> categorizedChildrenOfActiveNode(const GraphState& state) {
    const std::optional<Node> active = state.activeNode();
    // At the top of the tree there is one group, for the main node; it stays empty while there is
    // no such node.
    if (!active) {
        NodeTypeGroup top{NodeType::main, {}};
        if (const std::optional<Node> main = state.mainNode()) {
            top.nodes.append(*main);
        }
        return {top};
    }
    QList<NodeTypeGroup> groups;
    // Groups are made before children are looked at, so an accepted type without children still
    // appears, in the order of acceptableChildTypes.
    for (const NodeType type : acceptableChildTypes(active->type())) {
        groups.append(NodeTypeGroup{type, {}});
    }
    for (const Relation& relation : active->relations()) {
        const Node* child = state.nodes().find(relation.childId());
        // A relation can name a node that is not loaded.
        if (child == nullptr) {
            continue;
        }
        // A child whose type has no group is left out.
        for (NodeTypeGroup& group : groups) {
            if (group.type == child->type()) {
                group.nodes.append(*child);
                break;
            }
        }
    }
    return groups;
}

GraphNavigationService::GraphNavigationService(std::shared_ptr<GraphCubit> graphCubit,
                                               std::shared_ptr<GraphListNavigatorCubit> graphListNavigatorCubit)
    : m_graphCubit(std::move(graphCubit)), m_graphListNavigatorCubit(std::move(graphListNavigatorCubit)) {}

void GraphNavigationService::activateNode(const QString& nodeId) {
    m_graphCubit->setNodeActive(nodeId);
}

void GraphNavigationService::switchView() {
    m_graphListNavigatorCubit->switchView();
}

QList<NodeTypeGroup> GraphNavigationService::categorizedChildrenOfActiveNode() const {
    // The qualifier is needed: the bare name would find this method, which takes no argument.
    return tovrin::categorizedChildrenOfActiveNode(m_graphCubit->state());
}

void GraphNavigationService::close() {
    // Closes the view-mode cubit only; the graph cubit stays open.
    m_graphListNavigatorCubit->close();
}

} // namespace tovrin
