#pragma once

namespace tovrin {

class ServiceLocator;

// This device's identity and LAN discovery with its refreshers.
class LanDiscoveryDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
