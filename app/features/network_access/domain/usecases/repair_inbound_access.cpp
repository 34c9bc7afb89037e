/*
 * Forwards to the repository's repair and holds a shared_ptr in the coroutine, so destroying this
 * object during the wait does not free the repository.
 */
#include "features/network_access/domain/usecases/repair_inbound_access.h"

namespace tovrin {

RepairInboundAccess::RepairInboundAccess(std::shared_ptr<InboundAccessRepository> repository)
    : m_repository(std::move(repository)) {}

QCoro::Task<InboundAccessStatus> RepairInboundAccess::call() {
    const std::shared_ptr<InboundAccessRepository> repository = m_repository;
    auto task = repository->repair();
    co_return co_await std::move(task);
}

} // namespace tovrin
