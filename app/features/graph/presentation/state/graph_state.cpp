/*
 * Computes what the tree state does not store: the filtered map, the main and active nodes, the
 * project name and a text form. filteredNodes() feeds filteredNodeInputs(), and mainNode() feeds
 * projectName(). copyWith changes a copy, so the state it is called on stays as it was.
 */
#include "features/graph/presentation/state/graph_state.h"

#include <QSet>
#include <QStringList>

namespace tovrin {

namespace {

// The index in the order main, system, subsystem, item, part, none.
int graphFilterRank(NodeType type) {
    // The cast makes the order of the NodeType enumerators part of the filter: reordering them
    // changes which nodes are shown.
    return static_cast<int>(type);
}

QString graphStateOptionalText(const std::optional<QString>& text) {
    return text.value_or(QStringLiteral("null"));
}

} // namespace

NodeMap GraphState::filteredNodes() const {
    // The ids are gathered in a pass of their own because a relation may lead to a node that comes
    // later in the map. With the filter at subsystem (2), main (0), system (1) and subsystem pass,
    // while item (3) is dropped, and so are the relations that lead to it.
    QSet<QString> shown;
    for (const Node& node : m_nodes) {
        if (graphFilterRank(node.type()) <= graphFilterRank(m_filterType)) {
            shown.insert(node.id().value());
        }
    }
    NodeMap filtered;
    for (const Node& node : m_nodes) {
        if (!shown.contains(node.id().value())) {
            continue;
        }
        QList<Relation> relations;
        for (const Relation& relation : node.relations()) {
            if (shown.contains(relation.childId())) {
                relations.append(relation);
            }
        }
        filtered.insert(node.copyWith(std::nullopt, std::nullopt, relations));
    }
    return filtered;
}

QList<NodeInput> GraphState::filteredNodeInputs(const NodeInputConverter& convert) const {
    // Without a converter the list is empty and the filtering is not run.
    return convert ? convert(filteredNodes()) : QList<NodeInput>();
}

std::optional<Node> GraphState::mainNode() const {
    for (const Node& node : m_nodes) {
        if (node.type() == NodeType::main) {
            return node;
        }
    }
    return std::nullopt;
}

QString GraphState::projectName() const {
    const std::optional<Node> main = mainNode();
    return main ? main->name().value() : QString();
}

std::optional<Node> GraphState::activeNode() const {
    if (!m_activeNodeId) {
        return std::nullopt;
    }
    return m_nodes.value(*m_activeNodeId);
}

QString GraphState::toString() const {
    QStringList crumbs;
    for (const Node& node : m_breadcrumbs) {
        crumbs.append(node.id().value());
    }
    return QStringLiteral("GraphViewState(status: ") + graphStatusText(m_status) + QStringLiteral(", nodes: ") +
           QString::number(m_nodes.size()) + QStringLiteral(", nodeInputs: ") + QString::number(m_nodeInputs.size()) +
           QStringLiteral(", activeNodeId: ") + graphStateOptionalText(m_activeNodeId) +
           QStringLiteral(", errorMessage: ") + graphStateOptionalText(m_errorMessage) +
           QStringLiteral(", breadcrumbs: [") + crumbs.join(QStringLiteral(", ")) +
           QStringLiteral("], filterType: NodeType.") + nodeTypeValue(m_filterType) + QLatin1Char(')');
}

GraphViewState GraphViewState::copyWith(std::optional<GraphStatus> status, std::optional<NodeMap> nodes,
                                        std::optional<QList<NodeInput>> nodeInputs, std::optional<QString> activeNodeId,
                                        std::optional<QString> errorMessage, std::optional<QList<Node>> breadcrumbs,
                                        std::optional<NodeType> filterType) const {
    GraphViewState copy = *this;
    if (status) {
        copy.m_status = *status;
    }
    if (nodes) {
        copy.m_nodes = std::move(*nodes);
    }
    if (nodeInputs) {
        copy.m_nodeInputs = std::move(*nodeInputs);
    }
    if (activeNodeId) {
        // The field is itself optional, so the argument is moved in whole. An empty string counts
        // as given: it is stored as a set id, and activeNode() then looks it up instead of
        // returning early.
        copy.m_activeNodeId = std::move(activeNodeId);
    }
    if (errorMessage) {
        copy.m_errorMessage = std::move(errorMessage);
    }
    if (breadcrumbs) {
        copy.m_breadcrumbs = std::move(*breadcrumbs);
    }
    if (filterType) {
        copy.m_filterType = *filterType;
    }
    return copy;
}

} // namespace tovrin
