#pragma once

#include "features/node_info/domain/repositories/maintenance_data_repository.h"

#include <memory>

namespace tovrin {

// Deletes a maintenance entry. Registered for the node-details state holders, which look it up, but nothing calls it
// yet: it holds its collaborators and has no action of its own.
class DeleteMaintenanceData final {
public:
    explicit DeleteMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository)
        : m_repository(std::move(repository)) {}

private:
    std::shared_ptr<MaintenanceDataRepository> m_repository;
};

} // namespace tovrin
