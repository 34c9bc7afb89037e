#pragma once

namespace tovrin {

class ServiceLocator;

// The recovery feature's registrations: the recovery actions, their use cases and the state holders
// of the two recovery screens. Expects the backup service, the package
// information, the share sheet, the wall clock and the diagnostic-logs use case to be registered.
class DatabaseRecoveryDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
