/*
 * Builds a child node and the relation that ties it to its parent, hands both to the repository in
 * one call and answers the node only when that call succeeds.
 */
#include "features/graph/domain/usecases/create_node.h"

namespace tovrin {

CreateNode::CreateNode(std::shared_ptr<GraphRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                       std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)) {}

QCoro::Task<FailureOr<Node>> CreateNode::call(CreateNodeParams params) {
    // Settled before the relation is built, because the relation names this id as its child.
    const QString nodeId = params.nodeId ? *params.nodeId : m_idGenerator->generate();
    const DateTime now = m_clock->now();
    const QString& projectId = params.parentNode.projectId();
    // Loading derives numbers from relation order, so a third child is "1" in this answer and "3"
    // once the project is read again.
    const Node node(NodeId(nodeId), NodeName(params.name), params.userId, projectId, params.nodeType,
                    NodeNumber(QStringLiteral("1")), std::nullopt, now, now, {});
    const Relation relation(m_idGenerator->generate(), params.parentNode.id().value(), nodeId, params.userId, projectId,
                            std::nullopt, now, now);
    auto task = m_repository->createNode(node, relation);
    const FailureOr<Unit> created = co_await std::move(task);
    if (created.isLeft()) {
        co_return Left(created.left());
    }
    co_return Right(node);
}

} // namespace tovrin
