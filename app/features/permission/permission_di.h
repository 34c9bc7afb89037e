#pragma once

namespace tovrin {

class ServiceLocator;

// The permission module's registrations: the data source and the repository as lazy singletons, then
// a factory for each use case. Needs nothing from the registry.
class PermissionDI {
public:
    static void registerServices(ServiceLocator& locator);
    // Registers into the program's registry.
    static void init();
};

} // namespace tovrin
