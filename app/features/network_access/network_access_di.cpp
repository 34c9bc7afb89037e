/*
 * Tells the locator how to build the feature's services; the building itself is left to lambdas
 * that fetch their dependencies when they run. The cubit is the centre: it takes both use cases
 * and the back-off store, and the route gate reaches it through the NetworkAccessStateHolder
 * alias. The lambdas capture a plain pointer to the locator, so the locator must outlive them.
 */
#include "features/network_access/network_access_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/util/wall_clock.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"
#include "features/network_access/domain/inbound_access_repository.h"
#include "features/network_access/domain/network_access_route_gate.h"
#include "features/network_access/domain/usecases/check_inbound_access.h"
#include "features/network_access/domain/usecases/repair_inbound_access.h"
#include "features/network_access/presentation/state/windows_network_access_cubit.h"

namespace tovrin {

void NetworkAccessDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<InboundAccessRepository>(
        [registry] { return createInboundAccessRepository(registry->get<NativeNetworkDiagnosticsService>()); });
    // The use cases hold nothing but the repository pointer, so separate instances still work on
    // the one shared repository.
    registry->registerFactory<CheckInboundAccess>(
        [registry] { return std::make_shared<CheckInboundAccess>(registry->get<InboundAccessRepository>()); });
    registry->registerFactory<RepairInboundAccess>(
        [registry] { return std::make_shared<RepairInboundAccess>(registry->get<InboundAccessRepository>()); });
    registry->registerLazySingleton<FirewallPromptBackoffStore>(
        [registry] { return std::make_shared<FirewallPromptBackoffStoreImpl>(registry->get<PreferenceStore>()); });
    // One verdict for the whole application: the router, start-up and the gate screen share it.
    registry->registerLazySingleton<WindowsNetworkAccessCubit>([registry] {
        std::shared_ptr<AppLifecycleEvents> lifecycle;
        // Lifecycle events are optional. When none are registered the cubit gets a null pointer,
        // and its watchAppLifecycle returns without subscribing.
        if (registry->isRegistered<AppLifecycleEvents>()) {
            lifecycle = registry->get<AppLifecycleEvents>();
        }
        return std::make_shared<WindowsNetworkAccessCubit>(
            registry->get<CheckInboundAccess>(), registry->get<RepairInboundAccess>(),
            registry->get<FirewallPromptBackoffStore>(), std::move(lifecycle), registry->get<WallClock>());
    });
    // The alias has to lead to the same cubit: a second instance would keep its own verdict and
    // dismissal, and the router would not see what the screen changed.
    registry->registerAlias<NetworkAccessStateHolder, WindowsNetworkAccessCubit>();
    registry->registerLazySingleton<RouteGate>(
        [registry] { return std::make_shared<NetworkAccessRouteGate>(registry->get<NetworkAccessStateHolder>()); });
}

} // namespace tovrin
