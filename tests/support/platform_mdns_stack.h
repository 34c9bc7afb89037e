/*
 * Wires up the parts of the platform mDNS service as soon as a PlatformMdnsStack is constructed,
 * with no setup call to make. Default member initialisers run in declaration order, so each part
 * must stay below the ones it is given. The advertiser and the service share one plugin,
 * scheduler, wall clock, saturation state and permission state.
 */
#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_plugin.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"

#include <memory>

namespace tovrin::test {

// The application's platform mDNS back-end on the system daemon (through avahi-client), on real time:
// what the network-namespace tests and the benchmarks run. Free of GoogleTest.
struct PlatformMdnsStack {
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<LocalNetworkPermissionState> permission = std::make_shared<LocalNetworkPermissionState>();
    std::shared_ptr<DnsSdPlugin> plugin = std::make_shared<AvahiDnsSdPlugin>();
    std::shared_ptr<MdnsBroadcastManager> advertiser = std::make_shared<MdnsBroadcastManager>(
        MdnsPlatformConfig{}, plugin, saturation, permission, scheduler, wall, AppLogger::mdnsService());
    // Takes the advertiser built just above; its MdnsPlatformConfig{} is a second default one, so
    // a changed setting must go to both.
    std::shared_ptr<PlatformMdnsServiceImpl> service = createPlatformMdnsService(
        advertiser, clock, MdnsPlatformConfig{}, permission, saturation, plugin, scheduler, wall);
};

} // namespace tovrin::test
