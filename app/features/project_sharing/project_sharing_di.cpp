#include "features/project_sharing/project_sharing_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/project_sharing/data/no_op_initial_sync_repository.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/state/share_project_cubit_factory.h"

#include <QFileInfo>

namespace tovrin {

void ProjectSharingDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // No project transfer can run until sharing is built.
    registry->registerLazySingleton<InitialSyncRepository>(
        [] { return std::make_shared<NoOpInitialSyncRepository>(); });

    // The announcement state follows the active code; the announced record itself never carries it.
    registry->registerLazySingleton<InviteRepositoryImpl>([registry] {
        return createInviteRepository(
            registry->get<DeviceIdentityService>(), registry->get<SecureRandom>(), registry->get<WallClock>(),
            [registry](std::optional<QString> code) {
                detach(registry->get<DiscoveryRepository>()->refreshAnnouncementWithInviteCode(std::move(code)),
                       QStringLiteral("invite code announcement"));
            });
    });
    registry->registerAlias<InviteRepository, InviteRepositoryImpl>();
    registry->registerLazySingleton<QrPayloadGenerator>([registry] {
        return std::make_shared<QrPayloadGenerator>(
            registry->get<WebSocketServerService>(), registry->get<NetworkInfoService>(),
            registry->get<DiscoveryRepository>(), registry->get<InviteRepository>(), registry->get<WallClock>());
    });
    registry->registerLazySingleton<DatabaseExportService>([registry] {
        return createDatabaseExportService(registry->get<db::Database>(), registry->get<ImageStorageService>());
    });
    // The copy a snapshot import clears is kept beside the database until the import ends.
    registry->registerLazySingleton<ProjectImportBackup>([registry] {
        return std::make_shared<ProjectImportBackup>(registry->get<db::Database>(),
                                                     QFileInfo(db::Database::resolveDatabaseFile()).absolutePath());
    });
    registry->registerLazySingleton<DatabaseImportService>([registry] {
        return createDatabaseImportService(registry->get<db::Database>(), registry->get<Clock>(),
                                           registry->get<IsolateRunnerInterface>(),
                                           registry->get<ImageStorageService>(), registry->get<DeviceIdentityService>(),
                                           registry->get<ProjectImportBackup>());
    });
    registry->registerFactory<ValidateInviteCode>(
        [registry] { return std::make_shared<ValidateInviteCode>(registry->get<InviteRepository>()); });
    registry->registerFactory<GenerateInviteCode>(
        [registry] { return std::make_shared<GenerateInviteCode>(registry->get<InviteRepository>()); });
    registry->registerFactory<InvalidateInviteCode>(
        [registry] { return std::make_shared<InvalidateInviteCode>(registry->get<InviteRepository>()); });
    // Each opening of the share dialog gets a holder of its own.
    registry->registerFactory<ShareProjectCubit>([registry] { return createShareProjectCubit(*registry); });
}

} // namespace tovrin
