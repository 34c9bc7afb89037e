#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

class CreateNodeCubit;
class CreateNodeListener;
class GraphCubit;

// The body of the project screen: reloads the tree after every successful node change (through the
// create-node listener) and tells the user when a node change failed.
class GraphListBodyComponent final : public QWidget {
    Q_OBJECT
public:
    GraphListBodyComponent(const QString& projectId, std::shared_ptr<CreateNodeCubit> createNodeCubit,
                           std::shared_ptr<GraphCubit> graphCubit, QWidget* child, QWidget* parent = nullptr);

    CreateNodeListener* listener() const { return m_listener; }

private:
    void onCreateNodeState();

    std::shared_ptr<CreateNodeCubit> m_createNodeCubit;
    CreateNodeListener* m_listener = nullptr;
};

} // namespace tovrin
