/*
 * Fills a service locator with what the share dialog looks up, so that a widget test can steer the
 * dialog from outside. The use cases run over one shared repository, and the holder uses the same
 * clock and scheduler as that repository. A test that adds a repository event or advances the
 * scheduler therefore reaches the holder the dialog received. The struct has to outlive the
 * registrations, because the registered factory reads its members through a captured pointer.
 */
#pragma once

#include "core/infrastructure/app/service_locator.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/state/share_test_doubles.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"

#include <chrono>
#include <memory>

namespace tovrin::test {

// What the share dialog takes from the registry: a fresh share holder per opening over fakes of the
// owner session, the firewall and the rest, and the desktop, all in virtual time. Offers last 15 min.
struct ShareDialogTestServices {
    ShareDialogTestServices() { repository->validity = std::chrono::minutes(15); }

    void registerIn(ServiceLocator& registry) {
        registry.registerSingleton<DesktopServices>(desktop);
        registry.registerFactory<ShareProjectCubit>([this] {
            // The repository, diagnostics, scheduler and clock carry over from one opening to the
            // next, while the other fakes start anew with each holder.
            ShareProjectCubit::Deps deps;
            deps.generateQrPayload = std::make_shared<GenerateQrPayload>(repository);
            deps.listenForJoiner = std::make_shared<ListenForJoiner>(repository);
            deps.stopSharing = std::make_shared<StopSharing>(repository);
            deps.completion = std::make_shared<ShareFakeCompletion>();
            deps.diagnostics = diagnostics;
            deps.peerProvider = std::make_shared<FixedPeerProvider>();
            deps.inboundContacts = std::make_shared<ShareFakeInboundContacts>();
            deps.lifecycle = std::make_shared<ShareFakeLifecycle>();
            deps.permissionState = std::make_shared<LocalNetworkPermissionState>();
            deps.gateTelemetry = std::make_shared<LocalNetworkGateTelemetry>(clock);
            deps.openAppSettings = std::make_shared<OpenAppSettings>(std::make_shared<ShareFakePermissions>());
            deps.scheduler = scheduler;
            deps.wallClock = clock;
            // Counts factory runs, so a test can tell that one opening asked for exactly one
            // holder.
            ++holdersMade;
            return std::make_shared<ShareProjectCubit>(std::move(deps));
        });
    }

    // The order of these members matters: the scheduler is built from the clock and the repository
    // from both, and members are initialised in declaration order. Moving the clock down would
    // hand the others a pointer not yet constructed.
    std::shared_ptr<FakeWallClock> clock = std::make_shared<FakeWallClock>(DateTime::utc(2026, 1, 1));
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(clock);
    std::shared_ptr<ShareFakeRepository> repository = std::make_shared<ShareFakeRepository>(clock, scheduler);
    std::shared_ptr<ShareFakeDiagnostics> diagnostics = std::make_shared<ShareFakeDiagnostics>();
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    int holdersMade = 0;
};

} // namespace tovrin::test
