/*
 * Lets callers await graph reads and writes that the datasource carries out synchronously, and
 * translates between entities and models on the way. Each request is logged, then wrapped in a
 * coroutine lambda and handed to handleRepositoryRequest, whose FailureOr result goes back to the
 * caller. Nothing is caught here, so whatever the datasource throws is left to that handler.
 * Writes answer with Unit, which says only that the call came through.
 */
#include "features/graph/data/repositories/graph_repository_impl.h"

#include "core/data/models/node_numbering.h"
#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

GraphRepositoryImpl::GraphRepositoryImpl(std::shared_ptr<GraphLocalDatasource> datasource)
    : m_datasource(std::move(datasource)), m_log(AppLogger::tag(QStringLiteral("GraphRepository"))) {}

QCoro::Task<FailureOr<QList<Node>>> GraphRepositoryImpl::getNodesByProjectId(QString projectId) {
    m_log->d(QStringLiteral("Getting nodes by project ID: ") + projectId);
    // The lambda captures the shared datasource and a copy of the id instead of this, so the
    // request does not depend on the repository staying alive. Captures belong to the lambda
    // object, not to the coroutine's frame, so that object must outlive the running task.
    return handleRepositoryRequest<QList<Node>>([datasource = m_datasource, projectId]() -> QCoro::Task<QList<Node>> {
        // Relations first: they carry the numbers and the children of the nodes read after them.
        const QList<RelationModel> relations = datasource->getRelationsByProjectId(projectId);
        const QList<NodeModel> models = datasource->getNodesByProjectId(projectId);
        // Numbers are derived from the sequence of the relations, so the list is passed on exactly
        // as read; sorting or filtering it first could change them.
        const NodeNumbering numbering = NodeNumbering::fromOrderedRelations(relations);
        QList<Node> nodes;
        nodes.reserve(models.size());
        for (const NodeModel& model : models) {
            nodes.append(model.toEntity(numbering.relationsOf(model.id()), numbering.numberOf(model.id())));
        }
        // The nodes keep the order in which the datasource gave them; a project without nodes
        // yields an empty list, not a failure.
        co_return nodes;
    });
}

// This is a plain function that returns a task, not a coroutine: the debug line is written at the
// call itself, even if the task is never awaited.
QCoro::Task<FailureOr<Unit>> GraphRepositoryImpl::createNode(Node node, Relation relation) {
    m_log->d(QStringLiteral("Creating node"), Json{{"nodeId", node.id().value()},
                                                   {"nodeName", node.name().value()},
                                                   {"type", nodeTypeValue(node.type())},
                                                   {"parentId", relation.parentId()},
                                                   {"userId", node.userId()}});
    return handleRepositoryRequest<Unit>([datasource = m_datasource, node, relation]() -> QCoro::Task<Unit> {
        // Both conversions happen inside the lambda, so an exception from either takes the same
        // route as one from the datasource.
        datasource->createNode(NodeModel::fromEntity(node), RelationModel::fromEntity(relation));
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> GraphRepositoryImpl::editNode(Node node) {
    m_log->d(QStringLiteral("Editing node"), Json{{"nodeId", node.id().value()},
                                                  {"nodeName", node.name().value()},
                                                  {"type", nodeTypeValue(node.type())},
                                                  {"userId", node.userId()}});
    return handleRepositoryRequest<Unit>([datasource = m_datasource, node]() -> QCoro::Task<Unit> {
        // No relation goes along, so this path hands over nothing that could place the node under
        // another parent.
        datasource->editNode(NodeModel::fromEntity(node));
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> GraphRepositoryImpl::deleteNodeCascade(QString nodeId) {
    m_log->d(QStringLiteral("Deleting node cascade"), Json{{"nodeId", nodeId}});
    return handleRepositoryRequest<Unit>([datasource = m_datasource, nodeId]() -> QCoro::Task<Unit> {
        datasource->deleteNodeCascade(nodeId);
        co_return Unit{};
    });
}

QCoro::Task<FailureOr<Unit>> GraphRepositoryImpl::duplicateNodeTree(Node node) {
    m_log->d(QStringLiteral("Duplicating node tree"),
             Json{{"nodeId", node.id().value()}, {"type", nodeTypeValue(node.type())}, {"userId", node.userId()}});
    // Only the two ids are captured. Other values in the passed node, such as a changed name, do
    // not reach the datasource.
    return handleRepositoryRequest<Unit>(
        [datasource = m_datasource, nodeId = node.id().value(), userId = node.userId()]() -> QCoro::Task<Unit> {
            datasource->duplicateNodeTree(nodeId, userId);
            co_return Unit{};
        });
}

QCoro::Task<FailureOr<Unit>> GraphRepositoryImpl::moveNodeTree(QString nodeId, QString targetParentId, QString userId,
                                                               bool deleteOriginal, bool includeChildren,
                                                               std::optional<QString> newRootName) {
    m_log->d(QStringLiteral("Moving node tree"), Json{{"nodeId", nodeId},
                                                      {"targetParentId", targetParentId},
                                                      {"userId", userId},
                                                      {"deleteOriginal", deleteOriginal}});
    return handleRepositoryRequest<Unit>([datasource = m_datasource, nodeId, targetParentId, userId, deleteOriginal,
                                          includeChildren, newRootName]() -> QCoro::Task<Unit> {
        // The order differs from this method's own parameters: flags and name come first, the ids
        // last. The two flags are both bool and the three ids all QString, so swapped arguments
        // would still compile and move the wrong tree.
        datasource->moveNodeTree(deleteOriginal, includeChildren, newRootName, nodeId, targetParentId, userId);
        co_return Unit{};
    });
}

// Returns the interface type, so a caller can use the repository without naming the implementing
// class.
std::shared_ptr<GraphRepository> createGraphRepository(std::shared_ptr<GraphLocalDatasource> datasource) {
    return std::make_shared<GraphRepositoryImpl>(std::move(datasource));
}

} // namespace tovrin
