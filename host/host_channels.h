#pragma once

#include "core/infrastructure/channels/channel_messenger.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace tovrin {
class Scheduler;
}

namespace tovrin::host {

class AdapterLookup;
class CoalescingTimer;
class FirewallReader;
class InterfaceChangeMonitor;

// The host's side of the three channels it shares with the application in this process:
// "com.velkora/native_logger" (the host's log lines, answered by the application),
// "com.velkora/native_network_diag" ("ensureFirewallRule": what a look at the firewall finds, and
// its repair with the firewall's own authorization when the caller allows a prompt) and
// "com.velkora/native_network_events" (one event map per changed interface while the application listens).
class HostChannels {
public:
    static constexpr const char* kLoggerChannel = "com.velkora/native_logger";
    static constexpr const char* kDiagnosticsChannel = "com.velkora/native_network_diag";
    static constexpr const char* kNetworkEventsChannel = "com.velkora/native_network_events";

    // What the channels are built over; every part left empty is the real one of this platform.
    struct Dependencies {
        std::shared_ptr<InterfaceChangeMonitor> monitor;
        std::shared_ptr<AdapterLookup> lookup;
        std::function<std::unique_ptr<CoalescingTimer>()> makeTimer;
        std::function<QDateTime()> now;
        std::shared_ptr<FirewallReader> firewall;
        QString programPath;
        // Times the firewall request's limits (and the default reader's).
        std::shared_ptr<Scheduler> scheduler;
    };

    // A messenger with the three channels and the host's answers in place.
    static std::shared_ptr<ChannelMessenger> create();
    static std::shared_ptr<ChannelMessenger> create(Dependencies dependencies);
};

} // namespace tovrin::host
