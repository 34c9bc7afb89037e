#include "features/graph/presentation/widgets/graph_consumer_component.h"

#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/widgets/graph_node_sizer.h"
#include "features/graph/presentation/widgets/navigator_body.h"

#include <QVBoxLayout>

namespace tovrin {

GraphConsumerComponent::GraphConsumerComponent(std::shared_ptr<GraphCubit> graphCubit, NavigatorBody* body,
                                               QWidget* parent)
    : QWidget(parent), m_graphCubit(std::move(graphCubit)), m_body(body) {
    setObjectName(QStringLiteral("graphConsumer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_body != nullptr) {
        layout->addWidget(m_body);
    }
    connect(m_graphCubit.get(), &CubitBase::stateChanged, this, [this] { onGraphState(); });
    // A load that finished before this existed is picked up as if it had just finished.
    QMetaObject::invokeMethod(
        this, [this] { onGraphState(); }, Qt::QueuedConnection);
}

void GraphConsumerComponent::onGraphState() {
    if (m_graphCubit->isClosed()) {
        return;
    }
    if (m_graphCubit->state().status() == GraphStatus::nodesLoaded) {
        // Completing the load emits again; that state reaches the scaffold through this same handler.
        m_graphCubit->loadGraph(GraphNodeSizer().convertNodesToNodeInputs(m_graphCubit->state().nodes()));
    }
    if (m_body != nullptr) {
        m_body->setGraphState(m_graphCubit->state());
    }
}

} // namespace tovrin
