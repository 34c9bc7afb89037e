#pragma once

#include "features/network_access/domain/inbound_access_status.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class NativeNetworkDiagnosticsService;

// Whether peers can reach this device, as the host sees the firewall.
class InboundAccessRepository {
public:
    // The ports the WebSocket server may listen on.
    static constexpr int kStartPort = 8765;
    static constexpr int kEndPort = 8775;

    virtual ~InboundAccessRepository() = default;

    // Asks the host without letting it prompt the user.
    virtual QCoro::Task<InboundAccessStatus> check() = 0;
    // Asks the host to add or repair the rule, prompting the user where the platform does.
    virtual QCoro::Task<InboundAccessStatus> repair() = 0;
};

std::shared_ptr<InboundAccessRepository>
createInboundAccessRepository(std::shared_ptr<NativeNetworkDiagnosticsService> diagnostics);

} // namespace tovrin
