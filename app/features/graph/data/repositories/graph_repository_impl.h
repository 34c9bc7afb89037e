#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "features/graph/data/datasources/graph_local_datasource.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>

namespace tovrin {

// A project's tree over the synchronous data source. Every call goes through RepositoryRequestHandler,
// so an error becomes the failure "Unexpected error occurred" and its text reaches only the log.
class GraphRepositoryImpl final : public GraphRepository {
public:
    explicit GraphRepositoryImpl(std::shared_ptr<GraphLocalDatasource> datasource);

    // Numbers follow the relations in creation order: each parent, in the order of its first relation,
    // numbers its children 1, 2, 3… in relation order; a node under several parents keeps the number
    // of the parent met last, and a node under none is "1". Cycles and shared children read like any
    // other relations: nothing is walked.
    QCoro::Task<FailureOr<QList<Node>>> getNodesByProjectId(QString projectId) override;
    QCoro::Task<FailureOr<Unit>> createNode(Node node, Relation relation) override;
    QCoro::Task<FailureOr<Unit>> editNode(Node node) override;
    QCoro::Task<FailureOr<Unit>> deleteNodeCascade(QString nodeId) override;
    QCoro::Task<FailureOr<Unit>> duplicateNodeTree(Node node) override;
    QCoro::Task<FailureOr<Unit>> moveNodeTree(QString nodeId, QString targetParentId, QString userId,
                                              bool deleteOriginal, bool includeChildren,
                                              std::optional<QString> newRootName) override;

private:
    std::shared_ptr<GraphLocalDatasource> m_datasource;
    std::shared_ptr<TaggedLogger> m_log;
};

std::shared_ptr<GraphRepository> createGraphRepository(std::shared_ptr<GraphLocalDatasource> datasource);

} // namespace tovrin
