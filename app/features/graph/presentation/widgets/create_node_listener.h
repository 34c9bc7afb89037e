#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace tovrin {

class CreateNodeCubit;
class GraphCubit;

// Shows its child and reloads the project's tree after every successful node mutation. It shows
// nothing itself: the screen tells a CreateNodeError to the user.
class CreateNodeListener final : public QWidget {
    Q_OBJECT
public:
    CreateNodeListener(QString projectId, std::shared_ptr<CreateNodeCubit> createNodeCubit,
                       std::shared_ptr<GraphCubit> graphCubit, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

private:
    void onCreateNodeState();

    QString m_projectId;
    std::shared_ptr<CreateNodeCubit> m_createNodeCubit;
    std::shared_ptr<GraphCubit> m_graphCubit;
    QWidget* m_child;
};

} // namespace tovrin
