#pragma once

#include "features/network_access/domain/inbound_access_repository.h"

#include <memory>

namespace tovrin {

// Asks the host whether peers can reach this device; never prompts.
class CheckInboundAccess {
public:
    explicit CheckInboundAccess(std::shared_ptr<InboundAccessRepository> repository);
    virtual ~CheckInboundAccess() = default;

    virtual QCoro::Task<InboundAccessStatus> call();

private:
    std::shared_ptr<InboundAccessRepository> m_repository;
};

} // namespace tovrin
