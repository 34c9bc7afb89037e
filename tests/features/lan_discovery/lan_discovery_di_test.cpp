/*
 * Builds the discovery module's service registry on virtual time and checks which services are
 * shared, which are new on each request, and which implementation stands behind an interface. Each
 * test registers the neighbours its services depend on, then makes the first request, since that
 * request builds the object and fixes choices such as the mDNS back-end. Shared pointers are
 * compared by address, so equality means the same object and not merely an equal one. Where a
 * service works with timers or silence, the test moves the fake scheduler itself and no real time
 * has to pass.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/system_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/data/mdns/mdns_error_guard.h"
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/repositories/discovery_repository_impl.h"
#include "features/lan_discovery/data/services/discovery_announcement_manager_impl.h"
#include "features/lan_discovery/data/services/discovery_subscription_manager_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/peer_changelog_notifier_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "features/lan_discovery/domain/services/lan_egress_binder.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"
#include "features/lan_discovery/domain/services/peer_reachability_watchdog.h"
#include "features/lan_discovery/domain/usecases/get_local_device_info.h"
#include "features/lan_discovery/lan_discovery_di.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/native_network/scripted_native_network_events.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_secure_random.h"
#include "support/log_capture.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A registry of its own, holding what the module takes from the chain before it.
struct LanDiscoveryRegistry {
    // One source of virtual time for the whole registry: it is the registered Scheduler, it
    // supplies the WallClock and it feeds the id generator, so a single advance() moves them all
    // together.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    ServiceLocator locator;

    // Clock, FeatureFlagService and the other neighbours are absent here. A test may add them
    // after registerServices() because the module looks them up when a service is first requested,
    // not when it is registered.
    LanDiscoveryRegistry() {
        locator.registerSingleton<WallClock>(scheduler->wallClock());
        locator.registerSingleton<Scheduler>(scheduler);
        locator.registerSingleton<PreferenceStore>(std::make_shared<InMemoryPreferenceStore>());
        // Ids draw on the virtual clock and a fake random source, so they depend on neither the
        // machine's time nor its entropy.
        locator.registerSingleton<IdGenerator>(
            std::make_shared<UlidGenerator>(scheduler->wallClock(), std::make_shared<test::FakeSecureRandom>()));
        LanDiscoveryDI::registerServices(locator);
    }
};

TEST(LanDiscoveryDITest, AddressesInfoAndSaturationAreOneEachTheUseCaseIsNewEachTime) {
    LanDiscoveryRegistry registry;
    ServiceLocator& sl = registry.locator;
    EXPECT_EQ(sl.get<NetworkInfoService>(), sl.get<NetworkInfoService>());
    EXPECT_EQ(sl.get<MdnsSaturationState>(), sl.get<MdnsSaturationState>());
    EXPECT_EQ(sl.get<LocalDeviceInfoProvider>(), sl.get<LocalDeviceInfoProvider>());
    // Both results are alive while they are compared, so different pointers really mean two
    // objects and not one address used twice.
    EXPECT_NE(sl.get<GetLocalDeviceInfo>(), sl.get<GetLocalDeviceInfo>());
    EXPECT_EQ(sl.get<LocalNetworkGateTelemetry>(), sl.get<LocalNetworkGateTelemetry>());
}

// What discovery itself takes from the rest of the chain: the clocks, the flags (the in-process mDNS
// back-end, so nothing asks for a system bus), the retry jitter and the pinned-device store.
void registerDiscoveryNeighbours(LanDiscoveryRegistry& registry) {
    // Call this before the first request for anything that depends on these services. A shared
    // service keeps what it was built with, so a neighbour registered later would come too late
    // for it.
    ServiceLocator& sl = registry.locator;
    sl.registerSingleton<Clock>(std::make_shared<SystemClock>(registry.scheduler->wallClock()));
    // This store is separate from the PreferenceStore already in the registry. The flag is written
    // to this one only, and the flag service reads it from here.
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    preferences->setBool(QStringLiteral("feature_flag_legacyWindowsMdns"), true);
    sl.registerSingleton<FeatureFlagService>(std::make_shared<FeatureFlagServiceImpl>(preferences));
    sl.registerSingleton<RetryJitter>(std::make_shared<SharedRetryJitter>());
    sl.registerSingleton<PinnedDeviceStorage>(
        std::make_shared<NoOpPinnedDeviceStorage>(registry.scheduler->wallClock()));
}

TEST(LanDiscoveryDITest, TheDiscoveryHolderIsOneInstanceAnsweringAsPeerProviderAndActivity) {
    LanDiscoveryRegistry registry;
    registerDiscoveryNeighbours(registry);
    ServiceLocator& sl = registry.locator;
    // The discovery holder also listens to host network events, which the common neighbours do not
    // cover, so this test adds a scripted source before asking for it.
    sl.registerSingleton<NativeNetworkDiagnosticsService>(std::make_shared<test::ScriptedNativeNetworkEvents>());
    const std::shared_ptr<DiscoveryCubit> discovery = sl.get<DiscoveryCubit>();
    EXPECT_EQ(sl.get<DiscoveryCubit>(), discovery);
    // The holder is converted to the interface before comparing, because a base part of an object
    // with several bases may lie at another address than the object itself.
    EXPECT_EQ(sl.get<PeerProvider>().get(), static_cast<PeerProvider*>(discovery.get()));
    EXPECT_EQ(sl.get<DiscoveryActivity>().get(), static_cast<DiscoveryActivity*>(discovery.get()));
    EXPECT_EQ(discovery->state(), DiscoveryState::initial());
    // The use cases are made anew for each request, while the repository and managers checked
    // further down are shared. Separate use case objects therefore still act on one discovery.
    EXPECT_NE(sl.get<StartDiscovery>(), sl.get<StartDiscovery>());
    EXPECT_NE(sl.get<StopDiscovery>(), sl.get<StopDiscovery>());
    EXPECT_NE(sl.get<GetDiscoveredPeers>(), sl.get<GetDiscoveredPeers>());
    EXPECT_NE(sl.get<UpdateAnnouncement>(), sl.get<UpdateAnnouncement>());
    EXPECT_NE(sl.get<ForceRediscovery>(), sl.get<ForceRediscovery>());
    // Discovery itself, one instance over one announcement manager, notifier and subscription manager.
    EXPECT_NE(std::dynamic_pointer_cast<DiscoveryRepositoryImpl>(sl.get<DiscoveryRepository>()), nullptr);
    EXPECT_EQ(sl.get<DiscoveryRepository>(), sl.get<DiscoveryRepository>());
    EXPECT_EQ(sl.get<DiscoveryAnnouncementManagerImpl>(), sl.get<DiscoveryAnnouncementManagerImpl>());
    EXPECT_EQ(sl.get<PeerChangelogNotifierImpl>(), sl.get<PeerChangelogNotifierImpl>());
    EXPECT_EQ(sl.get<DiscoverySubscriptionManagerImpl>(), sl.get<DiscoverySubscriptionManagerImpl>());
    EXPECT_EQ(sl.get<LanEgressBinder>(), sl.get<LanEgressBinder>());
    // Building the whole chain must not start discovery as a side effect; that takes an explicit
    // start.
    EXPECT_FALSE(sl.get<DiscoveryRepository>()->isDiscoveryStarted());
}

// Whatever this machine's addresses are, the registered resolution reports them to the one shared
// saturation state.
TEST(LanDiscoveryDITest, TheResolutionTellsTheSharedSaturationState) {
    LanDiscoveryRegistry registry;
    // The task is started, virtual time is moved, and only then is the result awaited. A wait on
    // the fake scheduler ends only when the test advances it, so awaiting first could block for
    // good.
    auto resolving = registry.locator.get<NetworkInfoService>()->resolveLocalIps();
    registry.scheduler->advance(std::chrono::milliseconds(900));
    const QStringList addresses = test::await(std::move(resolving));
    // Holds on any machine: with two addresses both sides are false, with none both are true. The
    // state is read through the registry, so a private copy inside the resolver would not satisfy
    // it in both cases.
    EXPECT_EQ(registry.locator.get<MdnsSaturationState>()->hasNoLocalAddress(), addresses.isEmpty());
}

TEST(LanDiscoveryDITest, TheDialerAndTheQualityServiceAreOneInstanceEachBuiltOnFirstRequest) {
    LanDiscoveryRegistry registry;
    ServiceLocator& locator = registry.locator;
    const std::shared_ptr<LanDialer> dialer = locator.get<LanDialer>();
    // The cast gives null if another implementation is registered, so this pins the concrete type,
    // while the next check pins that it is shared.
    EXPECT_NE(std::dynamic_pointer_cast<LanDialerImpl>(dialer), nullptr);
    EXPECT_EQ(locator.get<LanDialer>(), dialer);
    const std::shared_ptr<NetworkQualityService> quality = locator.get<NetworkQualityService>();
    EXPECT_NE(std::dynamic_pointer_cast<NetworkQualityServiceImpl>(quality), nullptr);
    EXPECT_EQ(locator.get<NetworkQualityService>(), quality);
}

// The back-end is chosen at the first request and kept: the in-process one when the flag asks for it, or
// when no system daemon can be reached (as here: no system bus), which is said once in the log.
TEST(LanDiscoveryDITest, TheMdnsBackEndIsTheSocketOneWithTheFlagOrWithoutADaemon) {
    // Each pass needs its own registry, because the back-end chosen at the first request stays for
    // the life of that registry.
    for (const bool flagOn : {true, false}) {
        // Capturing starts before the registry exists, so a message logged while the back-end is
        // being chosen is not missed.
        test::LogCapture logs;
        LanDiscoveryRegistry registry;
        // This has to be set before MdnsService is requested, since that is when the daemon is
        // looked for. Once the service is built the choice is fixed and the variable can go.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovrin-test-bus");
        auto preferences = std::make_shared<InMemoryPreferenceStore>();
        preferences->setBool(QStringLiteral("feature_flag_legacyWindowsMdns"), flagOn);
        registry.locator.registerSingleton<FeatureFlagService>(std::make_shared<FeatureFlagServiceImpl>(preferences));
        registry.locator.registerSingleton<Clock>(std::make_shared<SystemClock>(registry.scheduler->wallClock()));
        const std::shared_ptr<MdnsService> service = registry.locator.get<MdnsService>();
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_NE(std::dynamic_pointer_cast<SocketMdnsServiceImpl>(service), nullptr) << flagOn;
        EXPECT_EQ(registry.locator.get<MdnsService>(), service);
        EXPECT_TRUE(service->isLegacyStack());
        // With the flag on, the socket back-end is a wish and not a fallback, so nothing is
        // logged. With it off, the failed search for a daemon is reported once, and the second
        // request does not repeat it.
        EXPECT_EQ(logs.withMessage(QStringLiteral("No mDNS daemon reachable — using the in-process responder")).size(),
                  flagOn ? 0 : 1);
        // The access probe is the broadcast manager seen through another interface, so both names
        // must lead to one object.
        EXPECT_EQ(registry.locator.get<LocalNetworkAccessProbe>().get(),
                  static_cast<LocalNetworkAccessProbe*>(registry.locator.get<MdnsBroadcastManager>().get()));
        // The count belongs to the process and carries over between passes and tests, so only the
        // difference is checked. If it stands at 4 here, it must be 5 after the one error below.
        const qint64 before = MdnsErrorGuard::process().suppressedTotal();
        EXPECT_TRUE(guardMdnsError(StateError(QStringLiteral("Bad state: Cannot add event after closing"))));
        EXPECT_EQ(MdnsErrorGuard::process().suppressedTotal(), before + 1);
        // The guard is process-wide while the registry ends with this pass, so it is reset to null
        // before another registry is built.
        MdnsErrorGuard::installProcessGuard(nullptr);
    }
}

// With the flag off and a system daemon answering, the back-end is the system's DNS-SD service.
TEST(LanDiscoveryDITest, TheMdnsBackEndIsThePlatformOneWhenADaemonAnswers) {
    // Comes first, so that the daemon and the search for it both take place inside the namespace.
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(QStringLiteral("tovrin-di"), {QStringLiteral("lan0")});
    // Stops the test here if the daemon fails, since without one the socket back-end would be
    // chosen and the checks below would say nothing.
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    test::LogCapture logs;
    LanDiscoveryRegistry registry;
    // No flag is written to this store, so its default applies, and the platform back-end below
    // can be chosen only if that default is off.
    registry.locator.registerSingleton<FeatureFlagService>(
        std::make_shared<FeatureFlagServiceImpl>(std::make_shared<InMemoryPreferenceStore>()));
    registry.locator.registerSingleton<Clock>(std::make_shared<SystemClock>(registry.scheduler->wallClock()));
    const std::shared_ptr<MdnsService> service = registry.locator.get<MdnsService>();
    EXPECT_NE(std::dynamic_pointer_cast<PlatformMdnsServiceImpl>(service), nullptr);
    EXPECT_FALSE(service->isLegacyStack());
    // Goes with the platform back-end: announcing an advert that has not changed is not something
    // this service reports doing.
    EXPECT_FALSE(service->reannouncesUnchangedAdvert());
    EXPECT_TRUE(
        logs.withMessage(QStringLiteral("No mDNS daemon reachable — using the in-process responder")).isEmpty());
    MdnsErrorGuard::installProcessGuard(nullptr);
}

TEST(LanDiscoveryDITest, TheInboundContactMonitorIsTheWebSocketServerItself) {
    // A bare registry instead of the shared fixture, so that the ids come from the test sequence.
    // There is no PreferenceStore either, which shows that the server can be built without one.
    ServiceLocator registry;
    auto scheduler = std::make_shared<test::FakeScheduler>();
    registry.registerSingleton<WallClock>(scheduler->wallClock());
    registry.registerSingleton<Scheduler>(scheduler);
    registry.registerSingleton<Clock>(std::make_shared<SystemClock>(scheduler->wallClock()));
    registry.registerSingleton<IdGenerator>(std::make_shared<test::WsSequenceIds>());
    LanDiscoveryDI::registerServices(registry);

    const auto server = registry.get<WebSocketServerService>();
    const auto monitor = registry.get<InboundContactMonitor>();
    EXPECT_EQ(registry.get<WebSocketServerService>(), server);
    // The cast goes sideways, from one interface of the object to another, and gives null if the
    // server is not also a monitor. Equality therefore proves both the second role and the shared
    // object.
    EXPECT_EQ(dynamic_cast<InboundContactMonitor*>(server.get()), monitor.get());
    // No peer has made contact yet, so there is no time to report, rather than some default
    // moment.
    EXPECT_FALSE(monitor->lastInboundAt());
    // Requesting the server only builds it. Listening is a separate step, so no port is taken
    // here.
    EXPECT_FALSE(std::dynamic_pointer_cast<WebSocketServerServiceImpl>(server)->isRunning());
}

// The registry is built at the first request, from the one shared saturation state, and from then on
// runs its two 30 s timers.
TEST(LanDiscoveryDITest, ThePeerRegistryIsOneInstanceBuiltOnFirstRequest) {
    LanDiscoveryRegistry registry;
    ServiceLocator& locator = registry.locator;
    locator.registerSingleton<Clock>(std::make_shared<HlcClock>(registry.scheduler->wallClock()));
    // The pins this device holds: pinned peers are never dropped to make room in the list.
    locator.registerSingleton<PinnedDeviceStorage>(
        std::make_shared<NoOpPinnedDeviceStorage>(registry.scheduler->wallClock()));
    // Taken before the first request, so the difference of two below covers just the timers of the
    // peer registry. The repeated request in between must not add another pair.
    const int timersBefore = registry.scheduler->activeTimerCount();

    const std::shared_ptr<PeerManagerService> peers = locator.get<PeerManagerService>();
    EXPECT_NE(std::dynamic_pointer_cast<PeerManagerServiceImpl>(peers), nullptr);
    EXPECT_EQ(locator.get<PeerManagerService>(), peers);
    EXPECT_EQ(registry.scheduler->activeTimerCount(), timersBefore + 2);
    EXPECT_TRUE(peers->allPeers().isEmpty());

    // It reads the one shared saturation state: while that is stalled, even a long-silent peer stays. The
    // peer comes in as an announcement heard an hour ago, from an address its first probe never dials.
    DeviceAnnouncement announcement;
    announcement.deviceId = QStringLiteral("silent");
    announcement.ipAddress = QStringLiteral("172.17.0.9");
    announcement.port = 8765;
    // The hour is counted back from the virtual clock, the same one the registry runs on, so the
    // peer's silence does not depend on when the test runs.
    announcement.receivedAt = registry.scheduler->wallClock()->now().toUtc().subtract(std::chrono::hours(1));
    auto announced = peers->updatePeer(announcement);
    test::await(std::move(announced));
    // The mark lasts ten minutes and no virtual time passes before the prune, so it still holds
    // then. It reaches the peer registry only if both use the same state object.
    locator.get<MdnsSaturationState>()->markSaturated(std::chrono::minutes(10));
    auto stalledPass = peers->pruneExpiredPeers();
    // The prune returns how many peers it dropped. Zero together with the one peer still listed
    // shows that it was spared, not removed uncounted.
    EXPECT_EQ(test::await(std::move(stalledPass)), 0);
    EXPECT_EQ(peers->allPeers().size(), 1);
}

// The two watchers are one instance each over the registered discovery, which never starts here: started,
// they poll and tick in virtual time and never hand discovery anything.
TEST(LanDiscoveryDITest, TheWatchersAreOneInstanceEachAndIdleWhileDiscoveryNeverStarts) {
    LanDiscoveryRegistry registry;
    registerDiscoveryNeighbours(registry);
    test::LogCapture logs(registry.scheduler->wallClock());
    ServiceLocator& locator = registry.locator;
    const std::shared_ptr<NetworkInterfacePollRefresher> poll = locator.get<NetworkInterfacePollRefresher>();
    const std::shared_ptr<PeerReachabilityWatchdog> watchdog = locator.get<PeerReachabilityWatchdog>();
    EXPECT_EQ(locator.get<NetworkInterfacePollRefresher>(), poll);
    EXPECT_EQ(locator.get<PeerReachabilityWatchdog>(), watchdog);

    // Both watchers, and the discovery beneath them, are already built here, so timers from their
    // construction are in this count. The two added below come from the start() calls alone, one
    // for each.
    const int timersBefore = registry.scheduler->activeTimerCount();
    poll->start();
    watchdog->start();
    EXPECT_EQ(registry.scheduler->activeTimerCount(), timersBefore + 2);
    // Ten virtual minutes let the timers fire with discovery stopped. The log checks that follow
    // then cover the ticks themselves and not just the start.
    registry.scheduler->advance(std::chrono::minutes(10));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Interface-poll discovery refresher started")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Peer reachability watchdog started")).size(), 1);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Interface poll failed")).isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Peer reachability watchdog check failed")).isEmpty());
}

} // namespace
} // namespace tovrin
