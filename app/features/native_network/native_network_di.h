#pragma once

namespace tovrin {

class ServiceLocator;

// The host network diagnostics and the logger of the host's network events.
class NativeNetworkDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
