#pragma once

#include "core/domain/entities/firewall_rule_status.h"
#include "core/util/stream.h"
#include "features/native_network/domain/entities/native_network_event.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// The host's network diagnostics: the firewall rule for the sync ports and the host's network events.
class NativeNetworkDiagnosticsService {
public:
    virtual ~NativeNetworkDiagnosticsService() = default;

    // Subscribes once to the host's network events; never fails.
    virtual QCoro::Task<void> startListening() = 0;
    // Makes sure inbound connections to the port range are allowed, asking the user only when
    // promptIfMissing is set. Every expected failure of the host channel is a status with an error code;
    // a malformed reply fails the task.
    virtual QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int startPort, int endPort,
                                                               bool promptIfMissing = true) = 0;
    // The host's network events, parsed (broadcast: a listener sees only events after it subscribed).
    virtual Stream<NativeNetworkEvent> events() const = 0;
};

} // namespace tovrin
