/*
 * Passes a request for a project's nodes on to the repository, which attaches the relations and
 * works out the numbers.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>

namespace tovrin {

struct LoadNodesParams {
    QString projectId;
    bool operator==(const LoadNodesParams&) const = default;
};

// The project's nodes with their relations and numbers.
class LoadNodes final : public Usecase<QList<Node>, LoadNodesParams> {
public:
    explicit LoadNodes(std::shared_ptr<GraphRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<QList<Node>>> call(LoadNodesParams params) override {
        // Nothing is kept between calls, so each call asks the repository again and sees the tree
        // as it is then.
        return m_repository->getNodesByProjectId(std::move(params.projectId));
    }

private:
    std::shared_ptr<GraphRepository> m_repository;
};

} // namespace tovrin
