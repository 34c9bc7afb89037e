/*
 * Wires the recovery feature into the service locator: a repository built from registered
 * services, the use cases on top of it, and two cubits, one of which takes use cases. The lookups
 * sit inside lambdas and so happen when an object is built, not while registerServices() runs.
 * Those lambdas keep a pointer to the locator, which must therefore outlive them.
 */
#include "features/database_recovery/database_recovery_di.h"

#include "core/domain/services/app/app_restarter.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/migration/backup/database_backup_service.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/util/wall_clock.h"
#include "features/database_recovery/data/repositories/recovery_actions_repository_impl.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"

namespace tovrin {
namespace {

// Works for use cases whose constructor takes just the shared repository, as those passed below
// do. The repository is requested by its interface type, so the use cases do not depend on the
// implementation.
template <typename UseCase>
void registerUsecase(ServiceLocator* registry) {
    registry->registerLazySingleton<UseCase>(
        [registry] { return std::make_shared<UseCase>(registry->get<RecoveryActionsRepository>()); });
}

} // namespace

void DatabaseRecoveryDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;

    registry->registerFactory<RecoveryActionsRepository>([registry] {
        RecoveryActionsRepositoryImpl::Dependencies dependencies;
        dependencies.backups = registry->get<db::DatabaseBackupService>();
        dependencies.exportDiagnosticLogs = registry->get<ExportDiagnosticLogs>();
        dependencies.packageInfo = registry->get<PackageInfoProvider>();
        dependencies.shareSheet = registry->get<ShareSheet>();
        dependencies.clock = registry->get<WallClock>();
        // Optional: with no restarter registered the pointer stays null, and restartApp() then
        // returns a failure.
        if (registry->isRegistered<AppRestarter>()) {
            dependencies.restarter = registry->get<AppRestarter>();
        }
        // The database is looked up when the function is called, not when the repository is built,
        // so one registered in between is closed too. With none registered the call does nothing.
        dependencies.closeDatabase = [registry] {
            if (registry->isRegistered<db::Database>()) {
                registry->get<db::Database>()->close();
            }
        };
        // supportEmail and temporaryRoot are left empty here, which selects the default address
        // and the system's temporary folder.
        return std::make_shared<RecoveryActionsRepositoryImpl>(std::move(dependencies));
    });
    registerUsecase<ListBackups>(registry);
    registerUsecase<RestoreBackup>(registry);
    registerUsecase<ResetDatabase>(registry);
    registerUsecase<ExportDiagnostics>(registry);
    registerUsecase<RestartApp>(registry);
    registerUsecase<ExportDatabaseAsCsv>(registry);
    registerUsecase<GetDatabaseDiagnostics>(registry);
    registerUsecase<ContactSupportWithDiagnostics>(registry);

    registry->registerFactory<RecoveryCubit>([registry] {
        return std::make_shared<RecoveryCubit>(RecoveryCubit::Usecases{
            registry->get<ExportDiagnostics>(), registry->get<ListBackups>(), registry->get<ResetDatabase>(),
            registry->get<RestartApp>(), registry->get<RestoreBackup>()});
    });
    registry->registerFactory<DiagnosticsExpansionCubit>([] { return std::make_shared<DiagnosticsExpansionCubit>(); });
}

} // namespace tovrin
