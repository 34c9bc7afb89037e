#pragma once

#include "features/network_access/domain/inbound_access_repository.h"

#include <memory>

namespace tovrin {

// Asks the host to let peers reach this device, prompting the user where the platform does.
class RepairInboundAccess {
public:
    explicit RepairInboundAccess(std::shared_ptr<InboundAccessRepository> repository);
    virtual ~RepairInboundAccess() = default;

    virtual QCoro::Task<InboundAccessStatus> call();

private:
    std::shared_ptr<InboundAccessRepository> m_repository;
};

} // namespace tovrin
