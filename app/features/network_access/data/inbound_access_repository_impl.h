#pragma once

#include "features/network_access/domain/inbound_access_repository.h"

namespace tovrin {

// The host's firewall answer mapped to a verdict. What the host call throws (a reply of the wrong
// type, among others) reaches the caller.
class InboundAccessRepositoryImpl final : public InboundAccessRepository {
public:
    explicit InboundAccessRepositoryImpl(std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics);

    QCoro::Task<InboundAccessStatus> check() override;
    QCoro::Task<InboundAccessStatus> repair() override;

private:
    QCoro::Task<InboundAccessStatus> ask(bool promptIfMissing);

    std::shared_ptr<NativeNetworkDiagnosticsService> m_diagnostics;
};

} // namespace tovrin
