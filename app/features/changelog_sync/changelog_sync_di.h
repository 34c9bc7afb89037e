#pragma once

#include <qcoro/qcorotask.h>

namespace tovrin {

class ServiceLocator;

// The sync sessions: the working services while the feature "sync" is on, inert ones while it is off.
class ChangelogSyncDI {
public:
    static void registerServices(ServiceLocator& locator);
    // At quit, before discovery closes: the server side stopped and every outbound run cancelled.
    static QCoro::Task<void> shutdown(ServiceLocator& locator);
};

} // namespace tovrin
