/*
 * Registers the diagnostics service and the event logger as lazy singletons, so their factories
 * run on first request and not here. The logger's factory asks for the diagnostics service, so
 * requesting the logger first builds both. Scheduler and WallClock must be available from the
 * locator by then.
 */
#include "features/native_network/native_network_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/native_network/data/native_network_diagnostics_service_impl.h"
#include "features/native_network/data/native_network_event_logger_impl.h"

namespace tovrin {

void NativeNetworkDI::registerServices(ServiceLocator& locator) {
    // The factories capture this pointer and use it later, so the locator must still exist when
    // they run.
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<NativeNetworkDiagnosticsService>([registry] {
        NativeNetworkDiagnosticsServiceImpl::Options options;
        std::shared_ptr<ChannelMessenger> messenger;
        // Checked when the factory runs, so a messenger registered after this function but before
        // the first request is still used.
        if (registry->isRegistered<ChannelMessenger>()) {
            messenger = registry->get<ChannelMessenger>();
        } else {
            // Started without a host (tests, tools): no events arrive and there is no host to ask about
            // the firewall.
            messenger = std::make_shared<ChannelMessenger>();
            options.asksHostAboutFirewall = false;
        }
        return std::make_shared<NativeNetworkDiagnosticsServiceImpl>(messenger, registry->get<Scheduler>(),
                                                                     registry->get<WallClock>(), options);
    });
    registry->registerLazySingleton<NativeNetworkEventLogger>([registry] {
        return std::make_shared<NativeNetworkEventLoggerImpl>(registry->get<NativeNetworkDiagnosticsService>(),
                                                              registry->get<WallClock>());
    });
}

} // namespace tovrin
