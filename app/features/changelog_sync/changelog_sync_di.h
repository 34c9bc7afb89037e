#pragma once

namespace tovrin {

class ServiceLocator;

// The sync sessions.
class ChangelogSyncDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
