#pragma once

#include <qcoro/qcorotask.h>

namespace tovrin {

// Whether this machine reports an internet connection now. Consulted by the repository error handler
// to tell a failure during a network outage apart.
class NetworkInfo {
public:
    virtual ~NetworkInfo() = default;
    virtual QCoro::Task<bool> isConnected() = 0;
};

} // namespace tovrin
