/*
 * Wires the discovery feature into the service locator: it records how each object is built and
 * which interfaces lead to an object already registered under another type. The factories fetch
 * their dependencies when they run, not when they are registered, so one may name a type that is
 * registered further down. Shared parts such as the server, the peer registry and the repository
 * are singletons, while the use cases are made anew per request. Registering must come before the
 * first request, and shutdown acts only on what the run really built.
 */
#include "features/lan_discovery/lan_discovery_di.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/discovery/project_announcement_service.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_plugin.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/data/mdns/mdns_error_guard.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/network/outbound_peer_link_impl.h"
#include "features/lan_discovery/data/network/pin_signal_link_impl.h"
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"
#include "features/lan_discovery/data/services/device_identity_service_impl.h"
#include "features/lan_discovery/data/services/discovery_announcement_manager_impl.h"
#include "features/lan_discovery/data/services/discovery_subscription_manager_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/local_device_info_provider_impl.h"
#include "features/lan_discovery/data/services/network_change_discovery_refresher_impl.h"
#include "features/lan_discovery/data/services/network_info_service_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/no_op_lan_egress_binder.h"
#include "features/lan_discovery/data/services/peer_changelog_notifier_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_change_discovery_refresher.h"
#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"
#include "features/lan_discovery/domain/services/peer_reachability_watchdog.h"
#include "features/lan_discovery/domain/usecases/discovery_usecases.h"
#include "features/lan_discovery/domain/usecases/get_local_device_info.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"

#include <QSysInfo>

namespace tovrin {

void LanDiscoveryDI::registerServices(ServiceLocator& locator) {
    // The factories that need other services copy this pointer and use it long after this method
    // has returned, so the locator must outlive them.
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<NetworkInfoService>([registry] {
        return createNetworkInfoService(registry->get<MdnsSaturationState>(), registry->get<Scheduler>());
    });
    registry->registerLazySingleton<DeviceIdentityService>([registry] {
        // The host name and the id lookup are passed as functions, so the database is fetched only
        // if the identity service calls the second one, not when the service is built.
        return std::make_shared<DeviceIdentityServiceImpl>(
            registry->get<PreferenceStore>(), registry->get<IdGenerator>(), [] { return QSysInfo::machineHostName(); },
            [registry]() -> std::optional<QString> {
                // The newest record made here (not received) carries this device's id.
                const auto rows = registry->get<db::Database>()->customSelect(
                    QStringLiteral("SELECT origin_device_id FROM changelogs WHERE received_at IS NULL ORDER BY "
                                   "created_at DESC, local_index DESC LIMIT 1"));
                // Received records do not count, so a database that holds nothing else gives none.
                // Of two local records with the same created_at, the one with the higher
                // local_index wins: 7 before 6.
                if (rows.empty()) {
                    return std::nullopt;
                }
                return rows.front().value(QStringLiteral("origin_device_id")).toText();
            });
    });
    // The broadcast manager and the system back-end are both handed this one configuration, so
    // advertising and browsing work from the same settings.
    registry->registerLazySingleton<MdnsPlatformConfig>([] { return std::make_shared<MdnsPlatformConfig>(); });
    // Shared by the address lookup, the broadcast manager, the system back-end, the peer registry
    // and the pin signals. It has to be a singleton, since what one of them records would be
    // invisible to the others in a separate copy.
    registry->registerLazySingleton<MdnsSaturationState>(
        [registry] { return std::make_shared<MdnsSaturationState>(registry->get<WallClock>()); });
    registry->registerLazySingleton<LocalNetworkPermissionState>(
        [] { return std::make_shared<LocalNetworkPermissionState>(); });
    // Read by the sharing and paired-devices screens when the local network refuses them.
    registry->registerLazySingleton<LocalNetworkGateTelemetry>(
        [registry] { return std::make_shared<LocalNetworkGateTelemetry>(registry->get<WallClock>()); });
    // The broadcast manager and the system back-end receive the same plugin object.
    registry->registerLazySingleton<DnsSdPlugin>([] { return std::make_shared<AvahiDnsSdPlugin>(); });
    registry->registerLazySingleton<MdnsBroadcastManager>([registry] {
        return std::make_shared<MdnsBroadcastManager>(
            *registry->get<MdnsPlatformConfig>(), registry->get<DnsSdPlugin>(), registry->get<MdnsSaturationState>(),
            registry->get<LocalNetworkPermissionState>(), registry->get<Scheduler>(), registry->get<WallClock>(),
            AppLogger::mdnsService());
    });
    // The advertiser itself: one object answers for both.
    registry->registerAlias<LocalNetworkAccessProbe, MdnsBroadcastManager>();
    // The back-end is chosen once, at the first request: the in-process responder and querier when the flag
    // asks for them or no system daemon answers, else the system's DNS-SD service. A changed flag counts
    // from the next start.
    registry->registerLazySingleton<MdnsService>([registry]() -> std::shared_ptr<MdnsService> {
        // Installed before the back-end is chosen, so the guard is in place whichever of the two
        // is then created.
        MdnsErrorGuard::installProcessGuard(std::make_shared<MdnsErrorGuard>(
            registry->get<WallClock>(), AppLogger::tag(QLatin1String(MdnsErrorGuard::kTag))));
        const bool legacy = registry->get<FeatureFlagService>()->isEnabled(Feature::legacyWindowsMdns);
        std::optional<QString> unreachable;
        // With the flag on the daemon is not probed at all, so `unreachable` stays empty and the
        // warning below is not logged.
        if (!legacy) {
            // A value is the reason why the daemon cannot be used; none means that it answered.
            unreachable = AvahiDnsSdPlugin::probeDaemon();
        }
        // However many instances a neighbour makes up, the back-end keeps those of the devices the peer list
        // shows. Asked for only when there are too many, long after the list exists.
        MdnsInstanceRoster::ListedDeviceIds listed = [registry] {
            // The registry is looked up inside the call, so creating the back-end does not create
            // the peer list. The set is built anew each time and so reflects the peers listed at
            // that moment.
            QSet<QString> ids;
            for (const Peer& peer : registry->get<PeerManagerService>()->allPeers()) {
                ids.insert(peer.id.value());
            }
            return ids;
        };
        // Three cases: flag on gives the in-process back-end silently; flag off without a daemon
        // gives the same one after a warning; flag off with a daemon falls through to the system's
        // service.
        if (legacy || unreachable) {
            if (unreachable) {
                AppLogger::discovery()->w(QStringLiteral("No mDNS daemon reachable — using the in-process responder"),
                                          Json{{"reason", *unreachable}});
            }
            return createSocketMdnsService(registry->get<Clock>(), registry->get<Scheduler>(), {}, std::move(listed));
        }
        // Only this branch asks for the broadcast manager and the plugin; the in-process back-end
        // is created without them.
        return createPlatformMdnsService(
            registry->get<MdnsBroadcastManager>(), registry->get<Clock>(), *registry->get<MdnsPlatformConfig>(),
            registry->get<LocalNetworkPermissionState>(), registry->get<MdnsSaturationState>(),
            registry->get<DnsSdPlugin>(), registry->get<Scheduler>(), registry->get<WallClock>(), std::move(listed));
    });
    // Registered under its concrete class because the pin signals ask for that class, while other
    // users go through the aliases below. A registration of its own for each interface would
    // create separate servers, each with its own port and connections.
    registry->registerLazySingleton<WebSocketServerServiceImpl>([registry] {
        return createWebSocketServerService(registry->get<Clock>(), registry->get<WallClock>(),
                                            registry->get<Scheduler>(), registry->get<IdGenerator>());
    });
    // The server itself: one object answers for both.
    registry->registerAlias<WebSocketServerService, WebSocketServerServiceImpl>();
    registry->registerAlias<InboundContactMonitor, WebSocketServerServiceImpl>();
    // The outbound link and the quality probes share this dialer; the changelog notifier makes
    // another one for its pushes.
    registry->registerLazySingleton<LanDialer>([registry] { return createLanDialer(registry->get<Scheduler>()); });
    // What the sync sessions and the pin signals use of discovery; the repository is read when first needed.
    registry->registerLazySingleton<OutboundPeerLink>([registry] {
        return std::make_shared<OutboundPeerLinkImpl>(
            registry->get<LanDialer>(), [registry] { return registry->get<DiscoveryRepository>(); },
            registry->get<Scheduler>());
    });
    registry->registerLazySingleton<PinSignalLink>([registry] {
        const auto server = registry->get<WebSocketServerServiceImpl>();
        // The repository is passed as a function, but the announcement manager is resolved right
        // here. The first request for the pin signals therefore also builds that manager and the
        // MdnsService it needs, including the choice of back-end.
        return std::make_shared<PinSignalLinkImpl>(
            server,
            [weak = std::weak_ptr<WebSocketServerServiceImpl>(server)]() -> std::optional<int> {
                const auto alive = weak.lock();
                // None covers two cases: the server object is gone, or it exists but has no port.
                // The weak pointer keeps this callback from prolonging the server's life.
                return alive ? alive->port() : std::nullopt;
            },
            [registry] { return registry->get<DiscoveryRepository>(); },
            registry->get<DiscoveryAnnouncementManagerImpl>(), registry->get<MdnsSaturationState>());
    });
    registry->registerLazySingleton<LanEgressBinder>([] { return std::make_shared<NoOpLanEgressBinder>(); });
    registry->registerLazySingleton<NetworkQualityService>([registry] {
        return createNetworkQualityService(registry->get<LanDialer>(), registry->get<Scheduler>(),
                                           registry->get<WallClock>());
    });
    // The peer registry: built at the first request, then it ages and probes its peers for the whole run.
    // The devices this device pinned are never dropped to make room in its list.
    registry->registerLazySingleton<PeerManagerService>([registry] {
        return createPeerManagerService(registry->get<Clock>(), registry->get<NetworkQualityService>(),
                                        registry->get<MdnsSaturationState>(), registry->get<Scheduler>(),
                                        registry->get<PinnedDeviceStorage>());
    });
    // The announcement manager, the subscription manager, the repository and GetLocalDeviceInfo
    // all use this provider, so what they say about this device rests on the same identity and
    // address services.
    registry->registerLazySingleton<LocalDeviceInfoProvider>([registry] {
        return createLocalDeviceInfoProvider(registry->get<DeviceIdentityService>(),
                                             registry->get<NetworkInfoService>());
    });
    // Keyed by the concrete class, which is also the key shutdown uses to find the notifier and
    // stop it.
    registry->registerLazySingleton<PeerChangelogNotifierImpl>([registry] {
        // Fetched once and copied into the dialer function, which can then run later without going
        // back to the locator.
        const auto scheduler = registry->get<Scheduler>();
        // A dialer of its own, made at the first push and shared by all of them.
        return std::make_shared<PeerChangelogNotifierImpl>(
            registry->get<Clock>(), registry->get<PeerManagerService>(), scheduler, registry->get<WallClock>(),
            registry->get<RetryJitter>(), [scheduler] { return createLanDialer(scheduler); });
    });
    // The announcement manager it needs is registered only after it; that works because this
    // factory runs at the first request, when the whole chain is registered.
    registry->registerLazySingleton<DiscoverySubscriptionManagerImpl>([registry] {
        return std::make_shared<DiscoverySubscriptionManagerImpl>(
            registry->get<MdnsService>(), registry->get<WebSocketServerService>(), registry->get<PeerManagerService>(),
            registry->get<PeerChangelogNotifierImpl>(), registry->get<DiscoveryAnnouncementManagerImpl>(),
            registry->get<LocalDeviceInfoProvider>(), registry->get<Scheduler>(), registry->get<WallClock>());
    });
    // The pinned-device store comes later in the chain; it is first asked for when this is first built.
    registry->registerLazySingleton<DiscoveryAnnouncementManagerImpl>([registry] {
        return std::make_shared<DiscoveryAnnouncementManagerImpl>(
            registry->get<LocalDeviceInfoProvider>(), registry->get<MdnsService>(),
            registry->get<PinnedDeviceStorage>(), registry->get<Scheduler>());
    });
    // The first request for the repository builds most of the feature: both managers, the mDNS
    // back-end, the peer registry and the server. C++ leaves the order in which these arguments
    // are evaluated open, so no factory may rely on another one having run before it.
    registry->registerLazySingleton<DiscoveryRepository>([registry] {
        return createDiscoveryRepository(
            registry->get<DiscoveryAnnouncementManagerImpl>(), registry->get<PeerChangelogNotifierImpl>(),
            registry->get<LanEgressBinder>(), registry->get<LocalDeviceInfoProvider>(), registry->get<MdnsService>(),
            registry->get<PeerManagerService>(), registry->get<DiscoverySubscriptionManagerImpl>(),
            registry->get<WebSocketServerService>(), registry->get<Scheduler>(), registry->get<WallClock>());
    });
    // Features that withdraw a project from the announcement reach discovery only through this.
    registry->registerAlias<ProjectAnnouncementService, DiscoveryRepository>();
    // A new use case per request costs little and is harmless, since it carries no state beyond
    // its pointer to the shared repository.
    registry->registerFactory<StartDiscovery>(
        [registry] { return std::make_shared<StartDiscovery>(registry->get<DiscoveryRepository>()); });
    registry->registerFactory<StopDiscovery>(
        [registry] { return std::make_shared<StopDiscovery>(registry->get<DiscoveryRepository>()); });
    registry->registerFactory<GetDiscoveredPeers>(
        [registry] { return std::make_shared<GetDiscoveredPeers>(registry->get<DiscoveryRepository>()); });
    registry->registerFactory<UpdateAnnouncement>(
        [registry] { return std::make_shared<UpdateAnnouncement>(registry->get<DiscoveryRepository>()); });
    // This one needs only the provider, so asking what the device would announce does not build
    // the repository or the mDNS back-end.
    registry->registerFactory<GetLocalDeviceInfo>(
        [registry] { return std::make_shared<GetLocalDeviceInfo>(registry->get<LocalDeviceInfoProvider>()); });
    registry->registerFactory<ForceRediscovery>(
        [registry] { return std::make_shared<ForceRediscovery>(registry->get<DiscoveryRepository>()); });
    // One holder for the whole run; every screen and service reads peers and the searching flag from it.
    registry->registerLazySingleton<DiscoveryCubit>([registry] {
        // Resolved like the holder's other use cases, though the holder has no use for it.
        registry->get<ForceRediscovery>();
        // The use cases fetched here are the holder's own instances and, as the holder is a
        // singleton, stay with it for the run.
        return std::make_shared<DiscoveryCubit>(
            registry->get<StartDiscovery>(), registry->get<StopDiscovery>(), registry->get<GetLocalDeviceInfo>(),
            registry->get<NativeNetworkDiagnosticsService>(), registry->get<WallClock>());
    });
    // Both interfaces lead to the one holder, so a service that reads peers through either of them
    // sees the state the screens see.
    registry->registerAlias<PeerProvider, DiscoveryCubit>();
    registry->registerAlias<DiscoveryActivity, DiscoveryCubit>();
    registry->registerLazySingleton<NetworkChangeDiscoveryRefresher>([registry] {
        return std::make_shared<NetworkChangeDiscoveryRefresherImpl>(
            registry->get<NativeNetworkDiagnosticsService>(), registry->get<DiscoveryRepository>(),
            registry->get<Scheduler>(), registry->get<WallClock>());
    });
    // Snapshot and logger are left to their defaults, so the poll reads the real interfaces. The
    // factory only builds the object; the polling begins when start is called on it.
    registry->registerLazySingleton<NetworkInterfacePollRefresher>([registry] {
        return std::make_shared<NetworkInterfacePollRefresher>(registry->get<DiscoveryRepository>(),
                                                               registry->get<Scheduler>());
    });
    // As with the interface poll, building the watchdog starts no timer. The wall clock serves
    // both the age of a peer's last sighting and the cooldown between forced runs.
    registry->registerLazySingleton<PeerReachabilityWatchdog>([registry] {
        return std::make_shared<PeerReachabilityWatchdog>(registry->get<DiscoveryRepository>(),
                                                          registry->get<Scheduler>(), registry->get<WallClock>());
    });
}

void LanDiscoveryDI::shutdown(ServiceLocator& locator) {
    // Asking for a notifier that was never used would build it now, together with the peer
    // registry it depends on, merely to stop it.
    if (locator.isCreated<PeerChangelogNotifierImpl>()) {
        locator.get<PeerChangelogNotifierImpl>()->stop();
    }
}

} // namespace tovrin
