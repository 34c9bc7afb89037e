#pragma once

namespace tovrin {

class ServiceLocator;

// The node clipboard's registration: one ClipboardService for the whole application, made when first
// asked for. The chain runs the owner-user module before it and the equipment tree module after it.
class ClipboardDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
