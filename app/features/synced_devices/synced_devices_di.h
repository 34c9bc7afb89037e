#pragma once

namespace tovrin {

class ServiceLocator;

// Paired devices: the peer registrar and the pin-state probe.
class SyncedDevicesDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
