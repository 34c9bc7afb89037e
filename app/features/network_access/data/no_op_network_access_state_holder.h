#pragma once

#include "features/network_access/domain/network_access_state_holder.h"

namespace tovrin {

// The state holder where no firewall can block inbound access: never blocked, never changes.
class NoOpNetworkAccessStateHolder final : public NetworkAccessStateHolder {
    Q_OBJECT
public:
    using NetworkAccessStateHolder::NetworkAccessStateHolder;

    bool isBlocked() const override { return false; }
    bool gateDismissed() const override { return false; }
    void applyStartupStatus(const FirewallRuleStatus& status) override;
    void watchAppLifecycle() override {}
};

} // namespace tovrin
