/*
 * Runs the node mutations through their use cases and turns each result into loading, success and
 * error states. Creating, editing, cascade deletion and tree duplication go through runMutation,
 * which leaves only the states to tell the result; duplicateNode and moveNodeTree also return
 * their own outcome. All paths draw from one shared counter, so each finished mutation yields a
 * state different from the one before. The user action is logged when the method is called, ahead
 * of the result, so the log records requests and not successes.
 */
#include "features/graph/presentation/state/create_node_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/graph/domain/usecases/create_node.h"
#include "features/graph/domain/usecases/delete_node_cascade.h"
#include "features/graph/domain/usecases/duplicate_node_tree.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/graph/domain/usecases/move_node_tree.h"

namespace tovrin {

namespace {

const QString kCreateNodeTag = QStringLiteral("CreateNodeCubit");

void logCreateNodeAction(const QString& message, const Json& data) {
    AppLogger::userAction()->i(message, data, kCreateNodeTag);
}

// `"Pump" (NodeType.item)`
QString quotedNodeNameAndType(const QString& name, NodeType type) {
    return QLatin1Char('"') + name + QStringLiteral("\" (NodeType.") + nodeTypeValue(type) + QLatin1Char(')');
}

} // namespace

// Hands executeUseCase the three state builders, for error, loading and success, together with the
// use case. The builders capture the counter's shared pointer and not this, so they stay valid if
// the cubit is destroyed while the use case runs.
template <typename UseCase>
QCoro::Task<void> CreateNodeCubit::runMutation(UseCase useCase) {
    const std::shared_ptr<quint64> outcomes = m_outcomes;
    return executeUseCase(
        [outcomes](const QString& message) {
            // Raised before it is read, so the first outcome carries 1. A failure followed by a
            // success gives error 1 and success 2; two equal failures give 1 and 2 and so remain
            // unequal.
            return CreateNodeState(CreateNodeError{message, ++*outcomes});
        },
        [] { return CreateNodeState(CreateNodeLoading{}); },
        [outcomes](const auto&) { return CreateNodeState(CreateNodeSuccess{++*outcomes}); }, std::move(useCase));
}

CreateNodeCubit::CreateNodeCubit(std::shared_ptr<CreateNode> createNode, std::shared_ptr<EditNode> editNode,
                                 std::shared_ptr<DeleteNodeCascade> deleteNodeCascade,
                                 std::shared_ptr<DuplicateNodeTree> duplicateNodeTree,
                                 std::shared_ptr<MoveNodeTree> moveNodeTree, QObject* parent)
    : BaseCubitImpl<CreateNodeState>(CreateNodeInitial{}, parent), m_createNode(std::move(createNode)),
      m_editNode(std::move(editNode)), m_deleteNodeCascade(std::move(deleteNodeCascade)),
      m_duplicateNodeTree(std::move(duplicateNodeTree)), m_moveNodeTree(std::move(moveNodeTree)) {}

// A coroutine, so `start` and what it captured live in its frame until the end; the use case and
// parameters captured by the caller's lambda therefore outlast the await.
template <typename Start>
QCoro::Task<FailureOr<Unit>> CreateNodeCubit::runOwnMutation(Start start) {
    const std::shared_ptr<quint64> outcomes = m_outcomes;
    // Turns null when the cubit is destroyed. After the await, members may be touched only once
    // this has been checked.
    const QPointer<CubitBase> guard(this);
    safeEmit(CreateNodeLoading{});
    auto task = start();
    const auto result = co_await std::move(task);
    // Begins as a success and is replaced on failure. A value the use case returns on success is
    // dropped, so one return type serves use cases with different results.
    FailureOr<Unit> outcome = Right(Unit{});
    if (result.isLeft()) {
        outcome = Left(result.left());
    }
    // With the cubit gone the states are skipped, but the outcome is still returned below, built
    // from locals alone.
    if (!guard.isNull()) {
        if (outcome.isLeft()) {
            safeEmit(CreateNodeError{outcome.left().errorMessage(), ++*outcomes});
        } else {
            safeEmit(CreateNodeSuccess{++*outcomes});
        }
    }
    co_return outcome;
}

// Shared by createNode and duplicateNode, so a duplicated node leaves the same creation line as a
// node made by hand.
void CreateNodeCubit::logCreateNode(const QString& name, const Node& parentNode, NodeType nodeType) {
    logCreateNodeAction(QStringLiteral("Node created: ") + quotedNodeNameAndType(name, nodeType),
                        Json{{"action", "create"},
                             {"entity", "node"},
                             {"details", Json{{"name", name},
                                              {"type", nodeTypeValue(nodeType)},
                                              {"parentId", parentNode.id().value()},
                                              {"parentName", parentNode.name().value()}}}});
}

// The use cases and the outcome counter are captured by value so they outlive this holder if it goes
// first.
QCoro::Task<void> CreateNodeCubit::createNode(QString name, Node parentNode, NodeType nodeType, QString userId,
                                              std::optional<QString> newNodeId) {
    logCreateNode(name, parentNode, nodeType);
    // This method is not a coroutine and its arguments die when it returns, so the lambda carries
    // its own copy of the parameters and a share of the use case.
    return runMutation(
        [useCase = m_createNode, params = CreateNodeParams{parentNode, name, nodeType, userId, newNodeId}] {
            return useCase->call(params);
        });
}

QCoro::Task<void> CreateNodeCubit::editNode(Node node) {
    logCreateNodeAction(QStringLiteral("Node edited: ") + quotedNodeNameAndType(node.name().value(), node.type()),
                        Json{{"action", "edit"},
                             {"entity", "node"},
                             {"entityId", node.id().value()},
                             {"details", Json{{"name", node.name().value()}, {"type", nodeTypeValue(node.type())}}}});
    // The node is captured by value for the same reason: the reference-free copy serves the use
    // case after this method has returned.
    return runMutation([useCase = m_editNode, node] { return useCase->call(EditNodeParams{node}); });
}

QCoro::Task<void> CreateNodeCubit::deleteNodeCascade(QString nodeId) {
    // Only the id is passed in, so this log line has no name or type, unlike those of the other
    // operations on a node.
    logCreateNodeAction(QStringLiteral("Node deleted (cascade)"),
                        Json{{"action", "delete"}, {"entity", "node"}, {"entityId", nodeId}});
    return runMutation(
        [useCase = m_deleteNodeCascade, nodeId] { return useCase->call(DeleteNodeCascadeParams{nodeId}); });
}

QCoro::Task<void> CreateNodeCubit::duplicateNodeTree(Node node) {
    logCreateNodeAction(QStringLiteral("Node tree duplicated: ") +
                            quotedNodeNameAndType(node.name().value(), node.type()),
                        Json{{"action", "duplicate"},
                             {"entity", "node"},
                             {"entityId", node.id().value()},
                             {"details", Json{{"name", node.name().value()}, {"type", nodeTypeValue(node.type())}}}});
    // The use case gets the whole node and there is no target parent here; duplicateNode is the
    // variant that names one and returns its outcome.
    return runMutation([useCase = m_duplicateNodeTree, node] { return useCase->call(DuplicateNodeTreeParams{node}); });
}

QCoro::Task<FailureOr<Unit>> CreateNodeCubit::duplicateNode(Node parentNode, Node node) {
    logCreateNodeAction(QStringLiteral("Node duplicated: ") + quotedNodeNameAndType(node.name().value(), node.type()),
                        Json{{"action", "duplicate"},
                             {"entity", "node"},
                             {"entityId", node.id().value()},
                             {"details", Json{{"name", node.name().value()},
                                              {"type", nodeTypeValue(node.type())},
                                              {"parentId", parentNode.id().value()}}}});
    // The copy is a creation: it writes the creation's line too, then runs it for its own outcome.
    logCreateNode(node.name().value(), parentNode, node.type());
    const std::shared_ptr<CreateNode> useCase = m_createNode;
    // The node's own id goes in as the new node's id, so the caller must pass a node that already
    // carries the id meant for the copy.
    const CreateNodeParams params{parentNode, node.name().value(), node.type(), node.userId(), node.id().value()};
    return runOwnMutation([useCase, params] { return useCase->call(params); });
}

// Emits its states like the other operations and also hands back its own outcome, which the caller can
// trust even when other mutations change the shared state meanwhile.
QCoro::Task<FailureOr<Unit>> CreateNodeCubit::moveNodeTree(bool deleteOriginal, bool includeChildren,
                                                           std::optional<QString> newRootName, QString nodeId,
                                                           QString targetParentId, QString userId) {
    // Serves both as the logged action and inside the message: with deleteOriginal true, node a
    // and target b, the message reads "Node tree cut-paste: a -> b".
    const QString mode = deleteOriginal ? QStringLiteral("cut-paste") : QStringLiteral("copy-paste");
    logCreateNodeAction(
        QStringLiteral("Node tree ") + mode + QStringLiteral(": ") + nodeId + QStringLiteral(" -> ") + targetParentId,
        Json{{"action", mode},
             {"entity", "node"},
             {"entityId", nodeId},
             {"details", Json{{"targetParentId", targetParentId}, {"deleteOriginal", deleteOriginal}}}});
    // Counter, use case and guard are taken into locals before the await, since the cubit and its
    // members may be gone when the coroutine resumes.
    const std::shared_ptr<quint64> outcomes = m_outcomes;
    const std::shared_ptr<MoveNodeTree> useCase = m_moveNodeTree;
    const QPointer<CubitBase> guard(this);
    // Goes out before the use case is called, so listeners hear of the loading before a result,
    // even one that comes at once.
    safeEmit(CreateNodeLoading{});
    auto task = useCase->call(
        MoveNodeTreeParams{nodeId, targetParentId, userId, deleteOriginal, std::move(newRootName), includeChildren});
    // Already a FailureOr<Unit>, so it is returned unchanged, with no conversion as in
    // runOwnMutation.
    FailureOr<Unit> result = co_await std::move(task);
    if (!guard.isNull()) {
        if (result.isLeft()) {
            safeEmit(CreateNodeError{result.left().errorMessage(), ++*outcomes});
        } else {
            // Takes the next number from the same counter as the other mutations: a paste that
            // ends after outcome 4 becomes outcome 5, whichever was started first.
            safeEmit(CreateNodeSuccess{++*outcomes});
        }
    }
    co_return result;
}

} // namespace tovrin
