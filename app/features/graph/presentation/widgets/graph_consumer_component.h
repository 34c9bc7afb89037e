#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

class GraphCubit;
class NavigatorBody;

// Follows the tree holder for the screen: as soon as the nodes are loaded it completes the load with
// the layout inputs of all nodes, and it hands every tree state to the scaffold.
class GraphConsumerComponent final : public QWidget {
    Q_OBJECT
public:
    GraphConsumerComponent(std::shared_ptr<GraphCubit> graphCubit, NavigatorBody* body, QWidget* parent = nullptr);

    NavigatorBody* body() const { return m_body; }

private:
    void onGraphState();

    std::shared_ptr<GraphCubit> m_graphCubit;
    NavigatorBody* m_body;
};

} // namespace tovrin
