#include "features/network_access/network_access_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/preference_store.h"
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"
#include "features/network_access/data/no_op_network_access_state_holder.h"
#include "features/network_access/domain/network_access_route_gate.h"

namespace tovrin {

void NetworkAccessDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<FirewallPromptBackoffStore>(
        [registry] { return std::make_shared<FirewallPromptBackoffStoreImpl>(registry->get<PreferenceStore>()); });
    // Inbound access counts as open until the gate's own state holder is built.
    registry->registerLazySingleton<NetworkAccessStateHolder>(
        [] { return std::make_shared<NoOpNetworkAccessStateHolder>(); });
    registry->registerLazySingleton<RouteGate>(
        [registry] { return std::make_shared<NetworkAccessRouteGate>(registry->get<NetworkAccessStateHolder>()); });
}

} // namespace tovrin
