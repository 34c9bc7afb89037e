#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_type.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

class GraphCubit;
class GraphListNavigatorCubit;
class GraphState;

// The children of one node of one type, as the list view groups them.
struct NodeTypeGroup {
    NodeType type = NodeType::none;
    QList<Node> nodes;

    bool operator==(const NodeTypeGroup&) const = default;
};

// The list view's grouping of the active node's children, in group order. Without an active node: one
// group main with the tree's main node (empty without one). With one: a group per child type it may
// hold (main → system; system, subsystem → subsystem, item; item → item, part; part, none → none),
// each with the loaded children of that type in relation order.
QList<NodeTypeGroup> categorizedChildrenOfActiveNode(const GraphState& state);

// Moves about the tree and between the graph and the list view for the project screen's views.
class GraphNavigationService {
public:
    GraphNavigationService(std::shared_ptr<GraphCubit> graphCubit,
                           std::shared_ptr<GraphListNavigatorCubit> graphListNavigatorCubit);

    // The empty id means no node is active, which shows the top of the tree.
    void activateNode(const QString& nodeId);
    void switchView();
    QList<NodeTypeGroup> categorizedChildrenOfActiveNode() const;
    // Closes the view-mode holder; the tree holder is closed by GraphStateService.
    void close();

    const std::shared_ptr<GraphCubit>& graphCubit() const { return m_graphCubit; }
    const std::shared_ptr<GraphListNavigatorCubit>& graphListNavigatorCubit() const {
        return m_graphListNavigatorCubit;
    }

private:
    std::shared_ptr<GraphCubit> m_graphCubit;
    std::shared_ptr<GraphListNavigatorCubit> m_graphListNavigatorCubit;
};

} // namespace tovrin
