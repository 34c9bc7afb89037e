#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_type.h"
#include "features/graph/presentation/state/graph_status.h"
#include "features/graph/presentation/state/node_input.h"
#include "features/graph/presentation/state/node_map.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// The state of the project screen's tree: the loaded nodes, the loading status, the active node with
// its breadcrumbs and the node-type filter. Compared field by field; the derived values are computed
// anew at every call.
class GraphState {
public:
    GraphStatus status() const { return m_status; }
    // Every node of the project, in load order, each with its child relations and its number.
    const NodeMap& nodes() const { return m_nodes; }
    // Made from all nodes when loading completes; only its emptiness is read.
    const QList<NodeInput>& nodeInputs() const { return m_nodeInputs; }
    const std::optional<QString>& activeNodeId() const { return m_activeNodeId; }
    // The failure message of the last load.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The placeholder node, then the path from the top of the tree down to the active node.
    const QList<Node>& breadcrumbs() const { return m_breadcrumbs; }
    // The deepest node type shown.
    NodeType filterType() const { return m_filterType; }

    // The nodes whose type comes no later than filterType (main … part, none), each with only the
    // relations that lead to another node shown; in the order of nodes().
    NodeMap filteredNodes() const;
    // The layout inputs of filteredNodes(), made by the given converter (the graph view's sizer).
    QList<NodeInput> filteredNodeInputs(const NodeInputConverter& convert) const;
    // The first node of type main, in map order.
    std::optional<Node> mainNode() const;
    // The main node's name, "" without one.
    QString projectName() const;
    // The node under activeNodeId when that is set and loaded.
    std::optional<Node> activeNode() const;
    bool isGraphReadyForDisplay() const { return !m_nodeInputs.isEmpty(); }

    QString toString() const;

    bool operator==(const GraphState&) const = default;

protected:
    GraphState() = default;

    GraphStatus m_status = GraphStatus::initial;
    NodeMap m_nodes;
    QList<NodeInput> m_nodeInputs;
    std::optional<QString> m_activeNodeId;
    std::optional<QString> m_errorMessage;
    QList<Node> m_breadcrumbs;
    NodeType m_filterType = NodeType::none;
};

// The one concrete form of GraphState. copyWith leaves every absent argument as it is, so no field
// can be set back to none through it.
class GraphViewState final : public GraphState {
public:
    // Status initial, no nodes, no layout inputs, no active node, no error, no breadcrumbs, filter none.
    GraphViewState() = default;

    GraphViewState copyWith(std::optional<GraphStatus> status = std::nullopt,
                            std::optional<NodeMap> nodes = std::nullopt,
                            std::optional<QList<NodeInput>> nodeInputs = std::nullopt,
                            std::optional<QString> activeNodeId = std::nullopt,
                            std::optional<QString> errorMessage = std::nullopt,
                            std::optional<QList<Node>> breadcrumbs = std::nullopt,
                            std::optional<NodeType> filterType = std::nullopt) const;

    bool operator==(const GraphViewState&) const = default;
};

} // namespace tovrin
