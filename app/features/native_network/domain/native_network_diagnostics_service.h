#pragma once

#include "features/network_access/domain/firewall_rule_status.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// The host's network diagnostics: the firewall rule for the sync ports and the host's network events.
class NativeNetworkDiagnosticsService {
public:
    virtual ~NativeNetworkDiagnosticsService() = default;

    // Subscribes once to the host's network events; never fails.
    virtual QCoro::Task<void> startListening() = 0;
    // Makes sure inbound connections to the port range are allowed, asking the user only when
    // promptIfMissing is set.
    virtual QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int startPort, int endPort,
                                                               bool promptIfMissing = true) = 0;
};

// Until the host diagnostics are built: no events, and a firewall that is off (inbound access open).
class NoOpNativeNetworkDiagnosticsService final : public NativeNetworkDiagnosticsService {
public:
    QCoro::Task<void> startListening() override { co_return; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int, int, bool) override {
        FirewallRuleStatus status;
        status.firewallEnabled = false;
        co_return status;
    }
};

} // namespace tovrin
