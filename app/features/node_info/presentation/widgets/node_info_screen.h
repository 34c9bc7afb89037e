#pragma once

#include "features/node_info/presentation/widgets/node_info_screen_component.h"

#include <QWidget>

namespace tovrin {

// The page of the route "/node/:nodeId": a frame keyed "nodeInfoScreen" around the node-details body.
class NodeInfoScreen final : public QWidget {
    Q_OBJECT
public:
    explicit NodeInfoScreen(NodeInfoScreenComponent::Dependencies dependencies, QWidget* parent = nullptr);

    NodeInfoScreenComponent* component() const { return m_component; }

private:
    NodeInfoScreenComponent* m_component = nullptr;
};

} // namespace tovrin
