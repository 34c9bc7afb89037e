/*
 * Registers the paired-devices services with the locator as factories that look up their
 * collaborators only when they run. The pin storage, notification bus, operation handler and pin
 * probe are registered as shared objects, while the cubit factory makes a new cubit per call and
 * gathers them into its Deps. Parts of sync that may be absent are handled in two ways: some are
 * looked up once and left null, and the pairing dispatcher is looked up again at each use through
 * a getter. The factories hold a plain pointer to the locator, so it must outlive them.
 */
#include "features/synced_devices/synced_devices_di.h"

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/util/scheduler.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/synced_devices/data/no_op_pin_state_probe_service.h"
#include "features/synced_devices/data/pin_state_probe_service_impl.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "features/synced_devices/domain/services/synced_devices_operation_handler_impl.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"

namespace tovrin {

void SyncedDevicesDI::registerServices(ServiceLocator& locator) {
    // The factories below run after this method has returned, so each copies this pointer instead
    // of referring to the parameter.
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<PeerDeviceRegistrar>([registry] {
        return std::make_shared<PeerDeviceRegistrar>(registry->get<PeerProvider>(), registry->get<db::Database>(),
                                                     registry->get<WallClock>(), registry->get<Scheduler>());
    });
    // The choice between the real probe and the no-op one is made when this factory runs. Turning
    // the sync flag on afterwards does not replace an object already built. The checks run left to
    // right, so the flag service is asked for only once it is known to be registered.
    registry->registerLazySingleton<PinStateProbeService>([registry]() -> std::shared_ptr<PinStateProbeService> {
        // Pins are heard through the pin handler of sync and peers dialled through discovery's link; with
        // sync off nobody is probed.
        if (!registry->isRegistered<PinChangedHandler>() || !registry->isRegistered<OutboundPeerLink>() ||
            !registry->isRegistered<FeatureFlagService>() ||
            !registry->get<FeatureFlagService>()->isEnabled(Feature::sync)) {
            // A no-op object instead of null lets the cubit factory fill its probe field without a
            // check of its own.
            return std::make_shared<NoOpPinStateProbeService>();
        }
        // Fetched once and shared by both callbacks. The lambda below holds its own shared_ptr, so
        // the link lives at least as long as that callback.
        const std::shared_ptr<OutboundPeerLink> link = registry->get<OutboundPeerLink>();
        return createPinStateProbeService(
            registry->get<Clock>(), registry->get<Scheduler>(), registry->get<PinChangedHandler>(),
            [link](const Peer& peer, const QString& address) {
                // The address is recorded under the peer's id, so the mark belongs to that pair of
                // peer and address.
                link->markPeerAddressVerified(peer.id.value(), address);
            },
            PinStateProbeServiceImpl::defaultConnect(link));
    });
    registry->registerLazySingleton<PinnedDeviceStorage>(
        [registry] { return createPinnedDeviceStorage(registry->get<Clock>(), registry->get<PreferenceStore>()); });
    // One object answers for the pins' read side as well.
    registry->registerAlias<PinnedDeviceIdProvider, PinnedDeviceStorage>();
    registry->registerLazySingleton<PairNotificationBus>([] { return std::make_shared<PairNotificationBus>(); });
    registry->registerLazySingleton<SyncedDevicesOperationHandler>([registry] {
        // The values are matched to the fields of Collaborators by position, so a change in the
        // order of those fields must be repeated here. The dispatcher goes in as a getter, not as
        // an object, so the handler can be built while none is registered.
        return std::make_shared<SyncedDevicesOperationHandlerImpl>(SyncedDevicesOperationHandlerImpl::Collaborators{
            registry->get<PinnedDeviceStorage>(), registry->get<AutoTriggerControl>(),
            registry->get<DiscoveryRepository>(), registry->get<ForegroundTaskManager>(),
            registry->get<SyncPinChangedBroadcaster>(), pairMessageDispatcherGetter(*registry),
            registry->get<WallClock>()});
    });
    // One holder per paired-devices screen, for a project or (none) for the whole device.
    registry->registerFactoryParam<SyncedDevicesCubit, std::optional<QString>>(
        [registry](std::optional<QString> projectId) {
            // Looks up a service that may be missing. The type_identity argument only carries the
            // type, which lets the compiler deduce T from an ordinary call. With no
            // PairRevokedHandler registered, for example, the call gives a null shared_ptr of that
            // type and get is not reached.
            const auto optional = [registry]<typename T>(std::type_identity<T>) -> std::shared_ptr<T> {
                return registry->isRegistered<T>() ? registry->get<T>() : nullptr;
            };
            SyncedDevicesCubit::Deps deps;
            deps.permissionState = registry->get<LocalNetworkPermissionState>();
            deps.gateTelemetry = registry->get<LocalNetworkGateTelemetry>();
            deps.pins = registry->get<PinnedDeviceStorage>();
            // Resolved so that they exist before a pairing needs them; the holder reaches them through the
            // operation handler.
            registry->get<AutoTriggerControl>();
            registry->get<ForegroundTaskManager>();
            registry->get<SyncPinChangedBroadcaster>();
            deps.discovery = registry->get<DiscoveryCubit>();
            deps.discoveryRepository = registry->get<DiscoveryRepository>();
            deps.pinChanges = registry->get<PinChangedHandler>();
            // This field, like the pairResponses and keys fields, is null when its service is not
            // registered, so the cubit must check each before use.
            deps.pairRevocations = optional(std::type_identity<PairRevokedHandler>());
            // The result is dropped on purpose: the call makes sure a registered request handler
            // has been resolved by the time the cubit exists, and does nothing when there is none.
            optional(std::type_identity<PairRequestHandler>());
            deps.pairResponses = optional(std::type_identity<PairResponseHandler>());
            deps.keys = optional(std::type_identity<SyncSessionKeyStore>());
            deps.bus = registry->get<PairNotificationBus>();
            deps.operations = registry->get<SyncedDevicesOperationHandler>();
            deps.probe = registry->get<PinStateProbeService>();
            // A dispatcher registered or removed while the cubit is alive is noticed at its next
            // call of this getter.
            deps.dispatcher = pairMessageDispatcherGetter(*registry);
            deps.scheduler = registry->get<Scheduler>();
            deps.wallClock = registry->get<WallClock>();
            deps.random = registry->get<SecureRandom>();
            // The Deps are filled anew for each cubit and moved into it, so two open screens have
            // separate cubits but share the singletons behind them.
            return std::make_shared<SyncedDevicesCubit>(std::move(projectId), std::move(deps));
        });
}

std::function<std::shared_ptr<PairMessageDispatcher>()>
SyncedDevicesDI::pairMessageDispatcherGetter(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // Asked at every use: with sync off no dispatcher is registered and pairing falls back to direct pins.
    return [registry]() -> std::shared_ptr<PairMessageDispatcher> {
        // Callers must test the result at each call and not keep an earlier answer, since the
        // registration may have changed in between.
        return registry->isRegistered<PairMessageDispatcher>() ? registry->get<PairMessageDispatcher>() : nullptr;
    };
}

} // namespace tovrin
