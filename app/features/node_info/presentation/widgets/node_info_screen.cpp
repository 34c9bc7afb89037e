/*
 * Wraps the node-details body in a frame without margins that carries the screen's object name and
 * accessible name.
 */
#include "features/node_info/presentation/widgets/node_info_screen.h"

#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"

#include <QVBoxLayout>

namespace tovrin {

NodeInfoScreen::NodeInfoScreen(NodeInfoScreenComponent::Dependencies dependencies, QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(NodeInfoSemanticsIds::kScreen));
    // Has to come before the move below, which hands the route to the component.
    setAccessibleName(dependencies.route.node.name().value());
    m_component = new NodeInfoScreenComponent(std::move(dependencies), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_component);
}

} // namespace tovrin
