/*
 * Passes a request to delete a node and what hangs below it on to the repository, which does the
 * whole deletion in one operation.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>

namespace tovrin {

struct DeleteNodeCascadeParams {
    QString nodeId;
    bool operator==(const DeleteNodeCascadeParams&) const = default;
};

// Deletes the node with its subtree and everything attached to it.
class DeleteNodeCascade final : public Usecase<Unit, DeleteNodeCascadeParams> {
public:
    explicit DeleteNodeCascade(std::shared_ptr<GraphRepository> repository) : m_repository(std::move(repository)) {}

    // Not a coroutine itself: the repository's task is returned as it is, so its failure or Unit
    // reaches the caller unchanged.
    QCoro::Task<FailureOr<Unit>> call(DeleteNodeCascadeParams params) override {
        return m_repository->deleteNodeCascade(std::move(params.nodeId));
    }

private:
    std::shared_ptr<GraphRepository> m_repository;
};

} // namespace tovrin
