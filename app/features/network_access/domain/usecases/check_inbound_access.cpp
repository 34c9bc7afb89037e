/*
 * Forwards to the repository's check; the coroutine keeps its own shared_ptr, so the repository
 * survives the wait even if this object does not.
 */
#include "features/network_access/domain/usecases/check_inbound_access.h"

namespace tovrin {

CheckInboundAccess::CheckInboundAccess(std::shared_ptr<InboundAccessRepository> repository)
    : m_repository(std::move(repository)) {}

QCoro::Task<InboundAccessStatus> CheckInboundAccess::call() {
    const std::shared_ptr<InboundAccessRepository> repository = m_repository;
    auto task = repository->check();
    co_return co_await std::move(task);
}

} // namespace tovrin
