#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_type.h"
#include "core/presentation/state/base_cubit_impl.h"
#include "features/graph/presentation/state/graph_state.h"
#include "features/graph/presentation/state/node_input.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class LoadNodes;
class TaggedLogger;
class WallClock;

// The tree of one project screen, shared by the graph and the list view. Loading goes in two steps:
// loadNodes brings the nodes (nodesLoaded), then the screen hands the layout inputs made from them to
// loadGraph (fullyLoaded). A reload keeps the previous tree in the state until the new one is in, so
// the views go on showing it. Activation and filtering act only on a fully loaded tree.
class GraphCubit final : public BaseCubitImpl<GraphViewState> {
    Q_OBJECT
public:
    // The wall clock stamps the breadcrumbs' placeholder node; the logger is tagged "GraphCubit".
    GraphCubit(std::shared_ptr<LoadNodes> loadNodes, std::shared_ptr<WallClock> wallClock,
               std::shared_ptr<TaggedLogger> log, QObject* parent = nullptr);

    QCoro::Task<void> loadNodes(QString projectId);
    // Only in nodesLoaded.
    void loadGraph(QList<NodeInput> nodeInputs);
    // The empty id means no node is active: the top of the tree.
    void setNodeActive(QString nodeId);
    void setFilterType(NodeType filterType);

private:
    QList<Node> buildBreadcrumbs(const QString& nodeId) const;
    Node placeholder() const;

    std::shared_ptr<LoadNodes> m_loadNodes;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
