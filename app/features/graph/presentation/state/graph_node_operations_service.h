#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_type.h"
#include "core/error/handling/failures.h"
#include "core/presentation/state/node_details_holders.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CreateNodeCubit;
class CreateTemplateCubit;
class GraphCubit;
class IdGenerator;
class TaggedLogger;
class TemplateCubit;
class UserCubit;

// What the node actions of one project screen call. It adds the owner user's id to the mutations,
// copies a single node with its details, refreshes the template list after a rename of the main node,
// hands paste outcomes to the caller, and closes the holders it owns. Once closed, every operation
// does nothing and logs nothing.
class GraphNodeOperationsService {
public:
    // A single-node duplicate asks the general-data, remarks, maintenance-data and performance-data
    // holders, in this order, to copy their details (photos are not copied); a holder left empty copies
    // nothing. The project screen builds the service and then owns it and the holders given here.
    GraphNodeOperationsService(std::shared_ptr<GraphCubit> graphCubit, std::shared_ptr<CreateNodeCubit> createNodeCubit,
                               std::shared_ptr<UserCubit> userCubit, NodeDetailsHolders nodeDetailsHolders,
                               std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<TemplateCubit> templateCubit,
                               std::shared_ptr<CreateTemplateCubit> createTemplateCubit);

    // These four start the mutation and return without waiting for it.
    // Only while the owner user is loaded.
    void createNode(const Node& parentNode, const QString& name, NodeType nodeType);
    // Renaming the main node renames the project's template in the same transaction; a loaded template
    // list is read again afterwards.
    void editNode(const Node& node);
    void deleteNodeCascade(const QString& nodeId);
    void duplicateNodeTree(const Node& node);

    // Copies the node alone under its own parent, then its details; the main node has no parent and
    // is never copied. A failed node copy is handed back (the create-node holder shows it too) and no
    // details are copied; else every kind of details is tried and the first failure among them is
    // handed back.
    QCoro::Task<FailureOr<Unit>> duplicateSingleNode(Node node);
    // The paste: moves (deleteOriginal) or copies the source under the target and calls onSuccess or
    // onError with the failure's message. While the owner user is not loaded nothing happens and
    // neither callback is called.
    QCoro::Task<void> moveNodeTree(bool deleteOriginal, bool includeChildren,
                                   std::function<void(const QString&)> onError, std::function<void()> onSuccess,
                                   std::optional<QString> newRootName, QString sourceNodeId, QString targetParentId);

    // Only the first call acts: marks the service closed, closes the mutation holder and the five details
    // holders.
    void close();
    bool isClosed() const { return m_closed; }

    const std::shared_ptr<GraphCubit>& graphCubit() const { return m_graphCubit; }
    const std::shared_ptr<CreateNodeCubit>& createNodeCubit() const { return m_createNodeCubit; }

private:
    std::optional<QString> loadedUserId() const;
    QCoro::Task<void> editMainNode(Node mainNode);
    // The user whose loaded template list shows the node's project; none when the list is not loaded,
    // or (with a warning) does not show it.
    std::optional<QString> listOwnerOf(const Node& mainNode) const;

    std::shared_ptr<GraphCubit> m_graphCubit;
    std::shared_ptr<CreateNodeCubit> m_createNodeCubit;
    std::shared_ptr<UserCubit> m_userCubit;
    NodeDetailsHolders m_nodeDetailsHolders;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<TemplateCubit> m_templateCubit;
    std::shared_ptr<CreateTemplateCubit> m_createTemplateCubit;
    std::shared_ptr<TaggedLogger> m_log;
    bool m_closed = false;
};

} // namespace tovrin
