/*
 * Wraps a child widget and connects two cubits: when the create cubit reports success, the graph
 * cubit reloads the project's nodes. Only state changes after construction count; a success
 * already present then triggers no load.
 */
#include "features/graph/presentation/widgets/create_node_listener.h"

#include "core/util/detach.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"

#include <QVBoxLayout>

namespace tovrin {

CreateNodeListener::CreateNodeListener(QString projectId, std::shared_ptr<CreateNodeCubit> createNodeCubit,
                                       std::shared_ptr<GraphCubit> graphCubit, QWidget* child, QWidget* parent)
    : QWidget(parent), m_projectId(std::move(projectId)), m_createNodeCubit(std::move(createNodeCubit)),
      m_graphCubit(std::move(graphCubit)), m_child(child) {
    setObjectName(QStringLiteral("createNodeListener"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child != nullptr) {
        // Adding the child to the layout makes this widget its parent, and so its owner.
        layout->addWidget(m_child);
    }
    connect(m_createNodeCubit.get(), &CubitBase::stateChanged, this, [this] { onCreateNodeState(); });
}

void CreateNodeListener::onCreateNodeState() {
    if (m_createNodeCubit->state().is<CreateNodeSuccess>()) {
        // A slot can't await the returned task, so it is handed to detach() instead.
        detach(m_graphCubit->loadNodes(m_projectId), QStringLiteral("loadNodes"));
    }
}

} // namespace tovrin
