#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tovrin::host {

// The system's notifications of interface and address changes, delivered on the main thread.
class InterfaceChangeMonitor {
public:
    struct Callbacks {
        std::function<void(std::uint32_t index)> onInterface;
        std::function<void(std::uint32_t index)> onAddress;
    };

    virtual ~InterfaceChangeMonitor() = default;
    // Registers for notifications (once; a running monitor keeps its registration and takes the new
    // callbacks). False when the system refused; `failure()` then says why.
    virtual bool start(Callbacks callbacks) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual QString failure() const = 0;
};

} // namespace tovrin::host
