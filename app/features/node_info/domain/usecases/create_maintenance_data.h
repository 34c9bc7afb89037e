#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "features/node_info/domain/repositories/maintenance_data_repository.h"

#include <memory>

namespace tovrin {

// Adds a maintenance entry to a node. Registered for the node-details state holders, which look it up, but nothing
// calls it yet: it holds its collaborators and has no action of its own.
class CreateMaintenanceData final {
public:
    CreateMaintenanceData(std::shared_ptr<MaintenanceDataRepository> repository,
                          std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock)
        : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)) {}

private:
    std::shared_ptr<MaintenanceDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
