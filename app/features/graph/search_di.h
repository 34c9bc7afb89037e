#pragma once

namespace tovrin {

class ServiceLocator;

// The project search's registrations. Needs db::Database from the registry, looked up when first used.
// The chain runs the equipment tree module before it and the templates module after it.
class SearchDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
