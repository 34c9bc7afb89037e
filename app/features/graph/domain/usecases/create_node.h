#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>
#include <optional>

namespace tovrin {

struct CreateNodeParams {
    Node parentNode;
    QString name;
    NodeType nodeType;
    QString userId;
    std::optional<QString> nodeId;
    bool operator==(const CreateNodeParams&) const = default;
};

// A new child of the parent node: the node (number "1", no description) and its parent relation, both
// in the parent's project and stamped with one reading of the clock. Answers the new node.
class CreateNode final : public Usecase<Node, CreateNodeParams> {
public:
    CreateNode(std::shared_ptr<GraphRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
               std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<Node>> call(CreateNodeParams params) override;

private:
    std::shared_ptr<GraphRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
