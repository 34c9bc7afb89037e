#pragma once

#include <functional>
#include <memory>

namespace tovrin {

class PairMessageDispatcher;
class ServiceLocator;

// Paired devices: the peer registrar, the pin-state probe, the per-peer sync state, the pair notification
// bus and the pairing operations.
class SyncedDevicesDI {
public:
    static void registerServices(ServiceLocator& locator);
    // The registry's pairing dispatcher at each call, or null while none is registered.
    static std::function<std::shared_ptr<PairMessageDispatcher>()> pairMessageDispatcherGetter(ServiceLocator& locator);
};

} // namespace tovrin
