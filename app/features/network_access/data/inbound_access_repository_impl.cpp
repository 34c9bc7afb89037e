/*
 * Asks the diagnostics service about the firewall rule for the fixed port range, 8765 to 8775, and
 * turns the answer into an access verdict. check and repair share ask and differ only in whether
 * the host may prompt the user.
 */
#include "features/network_access/data/inbound_access_repository_impl.h"

#include "features/native_network/domain/native_network_diagnostics_service.h"

namespace tovrin {

InboundAccessRepositoryImpl::InboundAccessRepositoryImpl(std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics)
    : m_diagnostics(std::move(diagnostics)) {}

QCoro::Task<InboundAccessStatus> InboundAccessRepositoryImpl::check() {
    // The named local lives in this coroutine's frame, so the inner task stays alive until the
    // await is done.
    auto task = ask(false);
    co_return co_await std::move(task);
}

QCoro::Task<InboundAccessStatus> InboundAccessRepositoryImpl::repair() {
    auto task = ask(true);
    co_return co_await std::move(task);
}

QCoro::Task<InboundAccessStatus> InboundAccessRepositoryImpl::ask(bool promptIfMissing) {
    // Held for the whole call: the service must outlive the request it answers.
    const std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics = m_diagnostics;
    auto request = diagnostics->ensureFirewallRule(kStartPort, kEndPort, promptIfMissing);
    const FirewallRuleStatus status = co_await std::move(request);
    co_return InboundAccessStatus::fromFirewall(status);
}

std::shared_ptr<InboundAccessRepository>
createInboundAccessRepository(std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics) {
    // The service is not checked here; a null one would only show at the first check or repair,
    // which dereferences it.
    return std::make_shared<InboundAccessRepositoryImpl>(std::move(diagnostics));
}

} // namespace tovrin
