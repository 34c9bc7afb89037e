#pragma once

#include "features/native_network/domain/native_network_diagnostics_service.h"

namespace tovrin::test {

// The host's network events as the test adds them; the firewall rule is always fine.
class ScriptedNativeNetworkEvents final : public NativeNetworkDiagnosticsService {
public:
    QCoro::Task<void> startListening() override { co_return; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int, int, bool) override { co_return FirewallRuleStatus{}; }
    Stream<NativeNetworkEvent> events() const override { return controller.stream(); }

    StreamController<NativeNetworkEvent> controller;
};

} // namespace tovrin::test
