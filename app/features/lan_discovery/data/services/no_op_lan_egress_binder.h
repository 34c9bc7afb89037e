#pragma once

#include "features/lan_discovery/domain/services/lan_egress_binder.h"

namespace tovrin {

// On this platform outgoing LAN traffic follows the routing table as it is: nothing is bound and
// nothing needs releasing.
class NoOpLanEgressBinder final : public LanEgressBinder {
public:
    QCoro::Task<LanEgressBindResult> bindToLanNetwork() override { co_return LanEgressBindResult{.bound = false}; }
    QCoro::Task<void> release() override { co_return; }
};

} // namespace tovrin
