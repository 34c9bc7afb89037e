#pragma once

namespace tovrin {

class ServiceLocator;

// Project sharing.
class ProjectSharingDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
