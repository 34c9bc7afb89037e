/*
 * Loads a project's nodes, takes in the layout inputs made from them, and then follows the active
 * node and the type filter. The status decides what is accepted: loadGraph needs nodesLoaded,
 * selecting and filtering need fullyLoaded, and a call at another time changes no state. Each
 * change is a copyWith of the current state whose arguments go by position: status, nodes, inputs,
 * active id, error message, breadcrumbs, filter type.
 */
#include "features/graph/presentation/state/graph_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/graph/domain/usecases/load_nodes.h"

#include <QPointer>
#include <QSet>

namespace tovrin {

namespace {

const QString kGraphCubitTag = QStringLiteral("GraphCubit");

} // namespace

GraphCubit::GraphCubit(std::shared_ptr<LoadNodes> loadNodes, std::shared_ptr<WallClock> wallClock,
                       std::shared_ptr<TaggedLogger> log, QObject* parent)
    : BaseCubitImpl<GraphViewState>(GraphViewState(), parent), m_loadNodes(std::move(loadNodes)),
      m_wallClock(std::move(wallClock)), m_log(std::move(log)) {}

QCoro::Task<void> GraphCubit::loadNodes(QString projectId) {
    m_log->d(QStringLiteral("loadNodes: ") + projectId);
    safeEmit(state().copyWith(GraphStatus::loading));
    const QPointer<GraphCubit> guard(this);
    auto task = m_loadNodes->call(LoadNodesParams{projectId});
    const FailureOr<QList<Node>> result = co_await std::move(task);
    // The cubit may have been destroyed during the await; state() and safeEmit would then act on a
    // dead object.
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(state().copyWith(GraphStatus::error, std::nullopt, std::nullopt, std::nullopt,
                                  result.left().errorMessage()));
        co_return;
    }
    // The first load finds no breadcrumbs and starts them with the placeholder alone; a reload
    // keeps the path it finds.
    QList<Node> breadcrumbs = state().breadcrumbs();
    if (breadcrumbs.isEmpty()) {
        breadcrumbs = {placeholder()};
    }
    safeEmit(state().copyWith(GraphStatus::nodesLoaded, NodeMap::fromList(result.right()), std::nullopt, std::nullopt,
                              std::nullopt, breadcrumbs));
}

void GraphCubit::loadGraph(QList<NodeInput> nodeInputs) {
    // A second call without a new loadNodes is ignored too, because the first one moved the status
    // on to fullyLoaded.
    if (state().status() != GraphStatus::nodesLoaded) {
        return;
    }
    safeEmit(state().copyWith(GraphStatus::fullyLoaded, std::nullopt, std::move(nodeInputs)));
}

void GraphCubit::setNodeActive(QString nodeId) {
    // Logged ahead of the status check, so a selection that is then ignored still leaves a line.
    AppLogger::userAction()->i(QStringLiteral("Node selected: ") + nodeId,
                               Json{{"action", "navigate"}, {"entity", "node"}, {"entityId", nodeId}}, kGraphCubitTag);
    if (state().status() != GraphStatus::fullyLoaded) {
        return;
    }
    // Must come before the emit, which moves nodeId away.
    QList<Node> breadcrumbs = buildBreadcrumbs(nodeId);
    safeEmit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::move(nodeId), std::nullopt,
                              std::move(breadcrumbs)));
}

void GraphCubit::setFilterType(NodeType filterType) {
    const QString name = nodeTypeValue(filterType);
    AppLogger::userAction()->i(QStringLiteral("Filter changed: ") + name,
                               Json{{"action", "filter"}, {"entity", "node"}, {"details", Json{{"filterType", name}}}},
                               kGraphCubitTag);
    if (state().status() != GraphStatus::fullyLoaded) {
        return;
    }
    safeEmit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              filterType));
}

// Placeholder, topmost ancestor, …, the node. Each step goes to the parent named by the first relation
// that leads to the current node. Relations come from peers too, so they need not form a tree: the
// walk stops at the first node it has already put in, which ends a cycle and a loop over two parents.
QList<Node> GraphCubit::buildBreadcrumbs(const QString& nodeId) const {
    const NodeMap& nodes = state().nodes();
    QHash<QString, QString> parentOf;
    for (const Node& node : nodes) {
        for (const Relation& relation : node.relations()) {
            // The first relation met for a child wins; a later one naming another parent is
            // ignored.
            if (!parentOf.contains(relation.childId())) {
                parentOf.insert(relation.childId(), relation.parentId());
            }
        }
    }
    QList<Node> path;
    QSet<QString> visited;
    const Node* current = nodes.find(nodeId);
    // With relations A to B and B to C, starting at C gives [C], [B, C], [A, B, C]. If A and B are
    // each other's parent, starting at A gives [B, A] and stops when A comes up again.
    while (current != nullptr && !visited.contains(current->id().value())) {
        visited.insert(current->id().value());
        path.prepend(*current);
        const auto parent = parentOf.constFind(current->id().value());
        if (parent == parentOf.cend()) {
            break;
        }
        // Null when the parent is not among the loaded nodes; the path then begins below the gap.
        current = nodes.find(*parent);
    }
    // Added even when the id was not found, so the result has at least this one element.
    path.prepend(placeholder());
    return path;
}

Node GraphCubit::placeholder() const {
    return Node::empty(*m_wallClock);
}

} // namespace tovrin
