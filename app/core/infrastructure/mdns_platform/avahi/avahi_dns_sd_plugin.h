#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"

#include <optional>

namespace tovrin {

// The DNS-SD plug-in of Linux: the system's Avahi daemon, reached through avahi-client on the event
// loop of the thread that uses it (the main thread).
class AvahiDnsSdPlugin final : public DnsSdPlugin {
public:
    std::shared_ptr<DnsSdBrowser> createBrowser(const QString& serviceType) override;
    std::shared_ptr<DnsSdBroadcast> createBroadcast(const DnsSdService& service) override;

    // Whether a daemon answers now: none when it does, else what stands in the way (no system bus, no
    // daemon). Connects and disconnects at once; call it on the thread that will use the plug-in.
    static std::optional<QString> probeDaemon();
};

} // namespace tovrin
