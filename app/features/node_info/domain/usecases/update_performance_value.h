#pragma once

#include "features/node_info/domain/repositories/performance_data_repository.h"

#include <memory>

namespace tovrin {

// Edits a value of a performance parameter. Registered for the node-details state holders, which look it up, but
// nothing calls it yet: it holds its collaborators and has no action of its own.
class UpdatePerformanceValue final {
public:
    explicit UpdatePerformanceValue(std::shared_ptr<PerformanceDataRepository> repository)
        : m_repository(std::move(repository)) {}

private:
    std::shared_ptr<PerformanceDataRepository> m_repository;
};

} // namespace tovrin
