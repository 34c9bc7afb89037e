#include "features/synced_devices/synced_devices_di.h"

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/util/wall_clock.h"
#include "features/synced_devices/data/no_op_pin_state_probe_service.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"

namespace tovrin {

void SyncedDevicesDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<PeerDeviceRegistrar>([] { return std::make_shared<NoOpPeerDeviceRegistrar>(); });
    registry->registerLazySingleton<PinStateProbeService>([] { return std::make_shared<NoOpPinStateProbeService>(); });
    registry->registerLazySingleton<PinnedDeviceStorage>(
        [registry] { return std::make_shared<NoOpPinnedDeviceStorage>(registry->get<WallClock>()); });
}

} // namespace tovrin
