/*
 * Implements the tree's data source as a thin layer over three shared operation objects, one for
 * queries, one for writes and one for deletes and whole-subtree work. Calls go straight through
 * with their arguments unchanged, and no state is kept besides the three pointers. Whatever an
 * operation throws reaches the caller, since nothing is caught here.
 */
#pragma once

#include "features/graph/data/datasources/graph_local_datasource.h"
#include "features/graph/data/operations/graph_delete_operations.h"
#include "features/graph/data/operations/graph_query_operations.h"
#include "features/graph/data/operations/graph_write_operations.h"

#include <memory>

namespace tovrin {

// Passes each operation to the operation class that holds it.
class GraphLocalDatasourceImpl final : public GraphLocalDatasource {
public:
    // The three pointers must not be null: the methods dereference them without a check.
    GraphLocalDatasourceImpl(std::shared_ptr<GraphDeleteOperations> deleteOps,
                             std::shared_ptr<GraphQueryOperations> queryOps,
                             std::shared_ptr<GraphWriteOperations> writeOps)
        : m_deleteOps(std::move(deleteOps)), m_queryOps(std::move(queryOps)), m_writeOps(std::move(writeOps)) {}

    QList<NodeModel> getNodesByProjectId(const QString& projectId) override {
        return m_queryOps->getNodesByProjectId(projectId);
    }
    QList<RelationModel> getRelationsByProjectId(const QString& projectId) override {
        return m_queryOps->getRelationsByProjectId(projectId);
    }
    void createNode(const NodeModel& nodeModel, const RelationModel& relationModel) override {
        m_writeOps->createNode(nodeModel, relationModel);
    }
    void editNode(const NodeModel& nodeModel) override { m_writeOps->editNode(nodeModel); }
    void deleteNodeCascade(const QString& nodeId) override { m_deleteOps->deleteNodeCascade(nodeId); }
    void duplicateNodeTree(const QString& nodeId, const QString& userId) override {
        // Copying a subtree is handled by the delete operations, not the write operations, and so
        // is the move below.
        m_deleteOps->duplicateNodeTree(nodeId, userId);
    }
    void moveNodeTree(bool deleteOriginal, bool includeChildren, const std::optional<QString>& newRootName,
                      const QString& nodeId, const QString& targetParentId, const QString& userId) override {
        // The two flags are adjacent and of one type, as are the three ids, so a swapped pair
        // would still compile; keep the order of the interface.
        m_deleteOps->moveNodeTree(deleteOriginal, includeChildren, newRootName, nodeId, targetParentId, userId);
    }

private:
    std::shared_ptr<GraphDeleteOperations> m_deleteOps;
    std::shared_ptr<GraphQueryOperations> m_queryOps;
    std::shared_ptr<GraphWriteOperations> m_writeOps;
};

// The data source over the three operation classes.
inline std::shared_ptr<GraphLocalDatasource>
createGraphLocalDatasource(std::shared_ptr<GraphDeleteOperations> deleteOps,
                           std::shared_ptr<GraphQueryOperations> queryOps,
                           std::shared_ptr<GraphWriteOperations> writeOps) {
    // Callers receive the interface type, so they do not depend on this class.
    return std::make_shared<GraphLocalDatasourceImpl>(std::move(deleteOps), std::move(queryOps), std::move(writeOps));
}

} // namespace tovrin
