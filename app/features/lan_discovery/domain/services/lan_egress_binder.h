#pragma once

#include <qcoro/qcorotask.h>

namespace tovrin {

// What binding outgoing LAN traffic achieved.
struct LanEgressBindResult {
    bool bound = false;
};

// Binds outgoing LAN traffic to the LAN interface before discovery starts and before every
// network-change run, and releases it when discovery stops. Callers ignore the result.
class LanEgressBinder {
public:
    virtual ~LanEgressBinder() = default;

    virtual QCoro::Task<LanEgressBindResult> bindToLanNetwork() = 0;
    virtual QCoro::Task<void> release() = 0;
};

} // namespace tovrin
