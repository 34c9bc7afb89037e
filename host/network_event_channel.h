#pragma once

#include "core/infrastructure/channels/event_sink.h"
#include "host_log.h"
#include "interface_change_monitor.h"
#include "network_event_coalescer.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

namespace tovrin::host {

// The producing side of "com.velkora/native_network_events": while the application listens, every
// burst of interface and address notifications becomes one event map per changed interface. Only
// success events are sent; a failure to watch is reported on the host log channel instead.
class NetworkEventChannel {
public:
    static constexpr const char* kPlatform = "linux";

    NetworkEventChannel(std::shared_ptr<InterfaceChangeMonitor> monitor, std::shared_ptr<AdapterLookup> lookup,
                        std::unique_ptr<CoalescingTimer> timer, std::function<QDateTime()> now, HostLog log);
    ~NetworkEventChannel();
    NetworkEventChannel(const NetworkEventChannel&) = delete;
    NetworkEventChannel& operator=(const NetworkEventChannel&) = delete;

    // The new sink replaces the stored one; the notifications are registered once.
    void listen(std::shared_ptr<EventSink> sink);
    // Stops the notifications, drops pending indices and forgets the sink.
    void cancel();

    NetworkEventCoalescer& coalescer() { return m_coalescer; }
    bool isListening() const { return m_sink != nullptr; }

private:
    void emitEvent(const QVariantMap& event);

    std::shared_ptr<InterfaceChangeMonitor> m_monitor;
    HostLog m_log;
    std::shared_ptr<EventSink> m_sink;
    NetworkEventCoalescer m_coalescer;
};

} // namespace tovrin::host
