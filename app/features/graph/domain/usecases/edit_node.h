/*
 * Stamps an edited node with the current time and passes it to the repository to be stored.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/graph_repository.h"

#include <memory>

namespace tovrin {

struct EditNodeParams {
    Node node;
    bool operator==(const EditNodeParams&) const = default;
};

// Stores the edited node with its update time set to the clock's now.
class EditNode final : public Usecase<Unit, EditNodeParams> {
public:
    EditNode(std::shared_ptr<GraphRepository> repository, std::shared_ptr<Clock> clock)
        : m_repository(std::move(repository)), m_clock(std::move(clock)) {}

    QCoro::Task<FailureOr<Unit>> call(EditNodeParams params) override {
        // The clock is read on each call, and the reading replaces whatever update time the
        // caller's node carried. The arguments of copyWith go by position: the three empty ones
        // keep the node's own values and the fourth is the update time.
        return m_repository->editNode(params.node.copyWith(std::nullopt, std::nullopt, std::nullopt, m_clock->now()));
    }

private:
    std::shared_ptr<GraphRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
