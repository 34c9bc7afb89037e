/*
 * Passes a request to copy a node's subtree on to the repository, whose task becomes the answer.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>

namespace tovrin {

struct DuplicateNodeTreeParams {
    // Its user id decides who owns the copies, so a caller copying for another user has to set
    // that id first.
    Node node;
    bool operator==(const DuplicateNodeTreeParams&) const = default;
};

// Copies the node's subtree under the node's parent.
class DuplicateNodeTree final : public Usecase<Unit, DuplicateNodeTreeParams> {
public:
    explicit DuplicateNodeTree(std::shared_ptr<GraphRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(DuplicateNodeTreeParams params) override {
        return m_repository->duplicateNodeTree(std::move(params.node));
    }

private:
    std::shared_ptr<GraphRepository> m_repository;
};

} // namespace tovrin
