/*
 * Wraps the screen's content in the create-node listener and shows an error toast when the
 * create-node cubit enters its error state. The listener and this widget work from the same cubit,
 * each on its own.
 */
#include "features/graph/presentation/widgets/graph_list_body_component.h"

#include "core/presentation/toast/app_toast.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/widgets/create_node_listener.h"

#include <QVBoxLayout>

namespace tovrin {

GraphListBodyComponent::GraphListBodyComponent(const QString& projectId,
                                               std::shared_ptr<CreateNodeCubit> createNodeCubit,
                                               std::shared_ptr<GraphCubit> graphCubit, QWidget* child, QWidget* parent)
    : QWidget(parent), m_createNodeCubit(createNodeCubit) {
    setObjectName(QStringLiteral("graphListBody"));
    // The member already holds its own share of the cubit, so the parameter can be moved away
    // here; from this line on only m_createNodeCubit may be used.
    m_listener = new CreateNodeListener(projectId, std::move(createNodeCubit), std::move(graphCubit), child, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_listener);
    connect(m_createNodeCubit.get(), &CubitBase::stateChanged, this, [this] { onCreateNodeState(); });
}

void GraphListBodyComponent::onCreateNodeState() {
    // A failed change would otherwise only reach the log, and the user would think it was done.
    if (const auto* error = m_createNodeCubit->state().as<CreateNodeError>()) {
        AppToast::show(this, error->message, tovrin::tr(QStringLiteral("error")), ToastType::error);
    }
}

} // namespace tovrin
