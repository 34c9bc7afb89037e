#pragma once

#include "core/infrastructure/channels/channel_messenger.h"

#include <memory>

namespace tovrin::host {

// The host's side of the three channels it shares with the application in this process:
// "com.velkora/native_logger" (host log lines; none are sent yet), "com.velkora/native_network_diag"
// (the firewall check answers that no firewall of the kind the host manages is on, so inbound access
// counts as open) and "com.velkora/native_network_events" (no events yet).
class HostChannels {
public:
    static constexpr const char* kLoggerChannel = "com.velkora/native_logger";
    static constexpr const char* kDiagnosticsChannel = "com.velkora/native_network_diag";
    static constexpr const char* kNetworkEventsChannel = "com.velkora/native_network_events";

    // A messenger with the three channels and the host's answers in place.
    static std::shared_ptr<ChannelMessenger> create();
};

} // namespace tovrin::host
