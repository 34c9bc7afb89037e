#include "features/synced_devices/synced_devices_di.h"

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/synced_devices/data/no_op_pin_state_probe_service.h"
#include "features/synced_devices/data/pin_state_probe_service_impl.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "features/synced_devices/domain/services/synced_devices_operation_handler_impl.h"

namespace tovrin {

void SyncedDevicesDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<PeerDeviceRegistrar>([registry] {
        return std::make_shared<PeerDeviceRegistrar>(registry->get<PeerProvider>(), registry->get<db::Database>(),
                                                     registry->get<WallClock>(), registry->get<Scheduler>());
    });
    registry->registerLazySingleton<PinStateProbeService>([registry]() -> std::shared_ptr<PinStateProbeService> {
        // Pins are heard through the pin handler of sync and peers dialled through discovery's link; with
        // sync off nobody is probed.
        if (!registry->isRegistered<PinChangedHandler>() || !registry->isRegistered<OutboundPeerLink>() ||
            !registry->isRegistered<FeatureFlagService>() ||
            !registry->get<FeatureFlagService>()->isEnabled(Feature::sync)) {
            return std::make_shared<NoOpPinStateProbeService>();
        }
        const std::shared_ptr<OutboundPeerLink> link = registry->get<OutboundPeerLink>();
        return createPinStateProbeService(
            registry->get<Clock>(), registry->get<Scheduler>(), registry->get<PinChangedHandler>(),
            [link](const Peer& peer, const QString& address) {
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
        return std::make_shared<SyncedDevicesOperationHandlerImpl>(SyncedDevicesOperationHandlerImpl::Collaborators{
            registry->get<PinnedDeviceStorage>(), registry->get<AutoTriggerControl>(),
            registry->get<DiscoveryRepository>(), registry->get<ForegroundTaskManager>(),
            registry->get<SyncPinChangedBroadcaster>(), pairMessageDispatcherGetter(*registry),
            registry->get<WallClock>()});
    });
}

std::function<std::shared_ptr<PairMessageDispatcher>()>
SyncedDevicesDI::pairMessageDispatcherGetter(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // Asked at every use: with sync off no dispatcher is registered and pairing falls back to direct pins.
    return [registry]() -> std::shared_ptr<PairMessageDispatcher> {
        return registry->isRegistered<PairMessageDispatcher>() ? registry->get<PairMessageDispatcher>() : nullptr;
    };
}

} // namespace tovrin
