#include "features/native_network/native_network_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "features/native_network/domain/native_network_event_logger.h"

namespace tovrin {

void NativeNetworkDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // The host side of both is not built yet: inert stand-ins keep start-up's calls harmless.
    registry->registerLazySingleton<NativeNetworkDiagnosticsService>(
        [] { return std::make_shared<NoOpNativeNetworkDiagnosticsService>(); });
    registry->registerLazySingleton<NativeNetworkEventLogger>(
        [] { return std::make_shared<NoOpNativeNetworkEventLogger>(); });
}

} // namespace tovrin
