/*
 * Builds the two recovery screens from objects held in the service registry, so what each lookup
 * asks for has to be registered before the call. The caller receives a new widget, owned by the
 * given parent or, with none, by the caller.
 */
#include "shell/window/recovery_screens.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"

namespace tovrin {

QWidget* RecoveryScreens::buildRecoveryApp(QWidget* parent) {
    return new MigrationFailureScreen(sl().get<RecoveryCubit>(), parent);
}

QWidget* RecoveryScreens::buildDowngradeRecoveryApp(int actualVersion, int requiredVersion, QWidget* parent) {
    ServiceLocator& registry = sl();
    // Built here because the two version numbers arrive with the call; only its use cases come
    // from the registry.
    auto cubit = std::make_shared<DowngradeRecoveryCubit>(
        actualVersion, requiredVersion,
        DowngradeRecoveryCubit::Usecases{registry.get<ContactSupportWithDiagnostics>(),
                                         registry.get<ExportDatabaseAsCsv>(), registry.get<GetDatabaseDiagnostics>(),
                                         registry.get<ResetDatabase>(), registry.get<RestartApp>()});
    // The lambda leaves the expansion cubit's lookup until the screen calls it.
    return new DowngradeRecoveryScreen(
        std::move(cubit), registry.get<RecoveryCubit>(), [] { return sl().get<DiagnosticsExpansionCubit>(); }, parent);
}

} // namespace tovrin
