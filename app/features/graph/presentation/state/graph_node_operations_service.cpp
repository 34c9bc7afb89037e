#include "features/graph/presentation/state/graph_node_operations_service.h"

#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/user/presentation/state/user_cubit.h"

#include <initializer_list>

namespace tovrin {

GraphNodeOperationsService::GraphNodeOperationsService(std::shared_ptr<GraphCubit> graphCubit,
                                                       std::shared_ptr<CreateNodeCubit> createNodeCubit,
                                                       std::shared_ptr<UserCubit> userCubit,
                                                       NodeDetailsHolders nodeDetailsHolders,
                                                       std::shared_ptr<IdGenerator> idGenerator,
                                                       std::shared_ptr<TemplateCubit> templateCubit,
                                                       std::shared_ptr<CreateTemplateCubit> createTemplateCubit)
    : m_graphCubit(std::move(graphCubit)), m_createNodeCubit(std::move(createNodeCubit)),
      m_userCubit(std::move(userCubit)), m_nodeDetailsHolders(std::move(nodeDetailsHolders)),
      m_idGenerator(std::move(idGenerator)), m_templateCubit(std::move(templateCubit)),
      m_createTemplateCubit(std::move(createTemplateCubit)),
      m_log(AppLogger::tag(QStringLiteral("GraphNodeOperationsService"))) {}

std::optional<QString> GraphNodeOperationsService::loadedUserId() const {
    const UserState& user = m_userCubit->state();
    if (!user.isLoaded() || !user.user().has_value()) {
        return std::nullopt;
    }
    return user.user()->userId();
}

void GraphNodeOperationsService::createNode(const Node& parentNode, const QString& name, NodeType nodeType) {
    if (m_closed) {
        return;
    }
    m_log->d(QStringLiteral("Creating node"),
             Json{{"parent", parentNode.id().value()}, {"type", nodeTypeValue(nodeType)}});
    const std::optional<QString> userId = loadedUserId();
    if (!userId) {
        return;
    }
    detach(m_createNodeCubit->createNode(name, parentNode, nodeType, *userId), QStringLiteral("createNode"));
}

void GraphNodeOperationsService::editNode(const Node& node) {
    if (m_closed) {
        return;
    }
    m_log->d(QStringLiteral("Editing node"), Json{{"nodeId", node.id().value()}, {"type", nodeTypeValue(node.type())}});
    if (node.type() != NodeType::main) {
        detach(m_createNodeCubit->editNode(node), QStringLiteral("editNode"));
        return;
    }
    detach(editMainNode(node), QStringLiteral("editNode"));
}

// The edit renames the project together with its main node, in one transaction, so the two names never
// end up apart; a loaded template list that shows the project is read again afterwards. Everything used
// after the await is held in locals: the screen may drop the service meanwhile.
QCoro::Task<void> GraphNodeOperationsService::editMainNode(Node mainNode) {
    const std::shared_ptr<TemplateCubit> templateCubit = m_templateCubit;
    const std::optional<QString> listOwner = listOwnerOf(mainNode);
    auto edit = m_createNodeCubit->editNode(mainNode);
    co_await std::move(edit);
    if (!listOwner) {
        co_return;
    }
    auto reload = templateCubit->getTemplatesForUser(*listOwner);
    co_await std::move(reload);
}

std::optional<QString> GraphNodeOperationsService::listOwnerOf(const Node& mainNode) const {
    const TemplatesLoaded* loaded = m_templateCubit->state().as<TemplatesLoaded>();
    if (loaded == nullptr) {
        return std::nullopt;
    }
    for (const TemplateEntity& entity : loaded->templates) {
        if (entity.id == mainNode.projectId()) {
            return entity.userId;
        }
    }
    m_log->w(QStringLiteral("Template not found for projectId: ") + mainNode.projectId());
    return std::nullopt;
}

void GraphNodeOperationsService::deleteNodeCascade(const QString& nodeId) {
    if (m_closed) {
        return;
    }
    m_log->d(QStringLiteral("Deleting node cascade"), Json{{"nodeId", nodeId}});
    detach(m_createNodeCubit->deleteNodeCascade(nodeId), QStringLiteral("deleteNodeCascade"));
}

void GraphNodeOperationsService::duplicateNodeTree(const Node& node) {
    if (m_closed) {
        return;
    }
    m_log->d(QStringLiteral("Duplicating node tree"), Json{{"nodeId", node.id().value()}});
    detach(m_createNodeCubit->duplicateNodeTree(node), QStringLiteral("duplicateNodeTree"));
}

// Everything used after the first await is held in locals: the project screen may close and drop the
// service while the copy runs.
QCoro::Task<FailureOr<Unit>> GraphNodeOperationsService::duplicateSingleNode(Node node) {
    if (m_closed) {
        co_return Right(Unit{});
    }
    m_log->d(QStringLiteral("Duplicating single node"), Json{{"nodeId", node.id().value()}});
    // The root is never copied, whatever relations peers may have sent that lead to it.
    if (!canCopy(node.type())) {
        co_return Right(Unit{});
    }
    std::optional<Node> parent;
    for (const Node& candidate : m_graphCubit->state().nodes()) {
        for (const Relation& relation : candidate.relations()) {
            if (relation.childId() == node.id().value()) {
                parent = candidate;
                break;
            }
        }
    }
    if (!parent) {
        co_return Right(Unit{});
    }
    const QString oldId = node.id().value();
    const QString newId = m_idGenerator->generate();
    const std::shared_ptr<CreateNodeCubit> createNodeCubit = m_createNodeCubit;
    // Photos stay with the original node: the media holder is only closed.
    const QList<std::shared_ptr<NodeDetailsHolder>> copiedKinds = {
        m_nodeDetailsHolders.generalData, m_nodeDetailsHolders.remarks, m_nodeDetailsHolders.maintenanceData,
        m_nodeDetailsHolders.performanceData};

    auto duplicate = createNodeCubit->duplicateNode(*parent, node.copyWith(NodeId(newId)));
    // The copy's own outcome: overlapping mutations change the holder's state meanwhile, and details
    // copied after another mutation's success would go to a node that was never made.
    const FailureOr<Unit> copiedNode = co_await std::move(duplicate);
    if (copiedNode.isLeft()) {
        co_return copiedNode;
    }
    std::optional<Failure> firstFailure;
    for (const std::shared_ptr<NodeDetailsHolder>& holder : copiedKinds) {
        if (!holder) {
            continue;
        }
        auto copyDetails = holder->duplicateAllData(oldId, newId);
        const FailureOr<Unit> copied = co_await std::move(copyDetails);
        if (copied.isLeft() && !firstFailure) {
            firstFailure = copied.left();
        }
    }
    if (firstFailure) {
        co_return Left(*firstFailure);
    }
    co_return Right(Unit{});
}

QCoro::Task<void> GraphNodeOperationsService::moveNodeTree(bool deleteOriginal, bool includeChildren,
                                                           std::function<void(const QString&)> onError,
                                                           std::function<void()> onSuccess,
                                                           std::optional<QString> newRootName, QString sourceNodeId,
                                                           QString targetParentId) {
    if (m_closed) {
        co_return;
    }
    m_log->d(
        QStringLiteral("Moving node tree"),
        Json{{"sourceNodeId", sourceNodeId}, {"targetParentId", targetParentId}, {"deleteOriginal", deleteOriginal}});
    const std::optional<QString> userId = loadedUserId();
    if (!userId) {
        co_return;
    }
    // Nothing of this service is touched after the await: the screen may drop it meanwhile.
    const std::shared_ptr<CreateNodeCubit> createNodeCubit = m_createNodeCubit;
    auto move = createNodeCubit->moveNodeTree(deleteOriginal, includeChildren, std::move(newRootName),
                                              std::move(sourceNodeId), std::move(targetParentId), *userId);
    const FailureOr<Unit> result = co_await std::move(move);
    // The outcome is this paste's own; other mutations may have changed the holder's state meanwhile.
    // A service closed while the paste ran (its holder closed with it) reports nothing.
    if (createNodeCubit->isClosed()) {
        co_return;
    }
    if (result.isLeft()) {
        if (onError) {
            onError(result.left().errorMessage());
        }
    } else if (onSuccess) {
        onSuccess();
    }
}

void GraphNodeOperationsService::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_createNodeCubit->close();
    for (const std::shared_ptr<NodeDetailsHolder>& holder :
         {m_nodeDetailsHolders.generalData, m_nodeDetailsHolders.remarks, m_nodeDetailsHolders.maintenanceData,
          m_nodeDetailsHolders.mediaData, m_nodeDetailsHolders.performanceData}) {
        if (holder) {
            holder->close();
        }
    }
}

} // namespace tovrin
