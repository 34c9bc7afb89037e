/*
 * Carries the settings of a paste to the repository, which does a copy or a cut in a single
 * operation.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>
#include <optional>

namespace tovrin {

struct MoveNodeTreeParams {
    QString nodeId;
    QString targetParentId;
    QString userId;
    // With the defaults the paste is a copy: the original stays, the subtree comes along and no
    // new root name is given.
    bool deleteOriginal = false;
    std::optional<QString> newRootName;
    bool includeChildren = true;
    bool operator==(const MoveNodeTreeParams&) const = default;
};

// Pastes the node (with its subtree when includeChildren) under the target parent; a cut also deletes
// the original.
class MoveNodeTree final : public Usecase<Unit, MoveNodeTreeParams> {
public:
    explicit MoveNodeTree(std::shared_ptr<GraphRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(MoveNodeTreeParams params) override {
        // The repository takes includeChildren before newRootName, the reverse of the struct's
        // order. The two flags sit side by side and are both bool, so swapping them would still
        // compile.
        return m_repository->moveNodeTree(std::move(params.nodeId), std::move(params.targetParentId),
                                          std::move(params.userId), params.deleteOriginal, params.includeChildren,
                                          std::move(params.newRootName));
    }

private:
    std::shared_ptr<GraphRepository> m_repository;
};

} // namespace tovrin
