#pragma once

namespace tovrin {

class ServiceLocator;

// This device's identity, addresses and announced record, the mDNS saturation state, and LAN
// discovery with its refreshers. Takes PreferenceStore, IdGenerator, db::Database, WallClock and
// Scheduler from the modules before it.
class LanDiscoveryDI {
public:
    static void registerServices(ServiceLocator& locator);
    // At quit, once discovery has closed: outgoing pushes to peers end without waiting out their retries.
    static void shutdown(ServiceLocator& locator);
};

} // namespace tovrin
