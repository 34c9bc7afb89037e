#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// This device's own candidate addresses, as it announces them.
class NetworkInfoService {
public:
    virtual ~NetworkInfoService() = default;

    // The local IPv4 addresses peers may dial, best first; empty when there is none. Never fails.
    virtual QCoro::Task<QStringList> resolveLocalIps() = 0;
};

} // namespace tovrin
