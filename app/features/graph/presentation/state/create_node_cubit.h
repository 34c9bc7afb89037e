#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_type.h"
#include "core/error/handling/failures.h"
#include "core/presentation/state/base_cubit_impl.h"
#include "features/graph/presentation/state/create_node_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CreateNode;
class DeleteNodeCascade;
class DuplicateNodeTree;
class EditNode;
class MoveNodeTree;

// Runs the node mutations of one project screen. Every operation logs its user action, emits
// CreateNodeLoading, awaits its use case, then emits CreateNodeSuccess or CreateNodeError with the
// failure's message; a closed holder emits nothing.
class CreateNodeCubit final : public BaseCubitImpl<CreateNodeState> {
    Q_OBJECT
public:
    CreateNodeCubit(std::shared_ptr<CreateNode> createNode, std::shared_ptr<EditNode> editNode,
                    std::shared_ptr<DeleteNodeCascade> deleteNodeCascade,
                    std::shared_ptr<DuplicateNodeTree> duplicateNodeTree, std::shared_ptr<MoveNodeTree> moveNodeTree,
                    QObject* parent = nullptr);

    // A new child of parentNode; newNodeId, when given, becomes the new node's id.
    QCoro::Task<void> createNode(QString name, Node parentNode, NodeType nodeType, QString userId,
                                 std::optional<QString> newNodeId = std::nullopt);
    QCoro::Task<void> editNode(Node node);
    QCoro::Task<void> deleteNodeCascade(QString nodeId);
    QCoro::Task<void> duplicateNodeTree(Node node);
    // A new node under parentNode with node's id, name, type and user (see createNode). Emits its states
    // like createNode and hands back its own outcome, which holds whatever overlapping mutations emit.
    QCoro::Task<FailureOr<Unit>> duplicateNode(Node parentNode, Node node);
    // The paste: a cut when deleteOriginal, else a copy. Returns this paste's own outcome (the failure,
    // or Unit), independent of the states that overlapping mutations emit meanwhile.
    QCoro::Task<FailureOr<Unit>> moveNodeTree(bool deleteOriginal, bool includeChildren,
                                              std::optional<QString> newRootName, QString nodeId,
                                              QString targetParentId, QString userId);

private:
    // Loading, then a success or an error that each count as a new outcome.
    template <typename UseCase>
    QCoro::Task<void> runMutation(UseCase useCase);
    // The same states, and the mutation's own outcome handed back.
    // `start` begins the use case and returns its task; it is called after the loading state is out.
    template <typename Start>
    QCoro::Task<FailureOr<Unit>> runOwnMutation(Start start);
    void logCreateNode(const QString& name, const Node& parentNode, NodeType nodeType);

    std::shared_ptr<CreateNode> m_createNode;
    std::shared_ptr<EditNode> m_editNode;
    std::shared_ptr<DeleteNodeCascade> m_deleteNodeCascade;
    std::shared_ptr<DuplicateNodeTree> m_duplicateNodeTree;
    std::shared_ptr<MoveNodeTree> m_moveNodeTree;
    // Shared with the running operations, which may finish after this holder is gone.
    std::shared_ptr<quint64> m_outcomes = std::make_shared<quint64>(0);
};

} // namespace tovrin
