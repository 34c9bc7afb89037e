#pragma once

namespace tovrin {

class ServiceLocator;

// The inbound-access check and repair, the firewall prompt back-off, the network-access gate's state
// holder and the router's gate over it.
class NetworkAccessDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
