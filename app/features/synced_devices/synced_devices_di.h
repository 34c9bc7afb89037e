#pragma once

namespace tovrin {

class ServiceLocator;

// Paired devices: the peer registrar, the pin-state probe and the per-peer sync state.
class SyncedDevicesDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
