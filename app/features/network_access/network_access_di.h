#pragma once

namespace tovrin {

class ServiceLocator;

// The firewall prompt back-off and the network-access gate's state holder.
class NetworkAccessDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
