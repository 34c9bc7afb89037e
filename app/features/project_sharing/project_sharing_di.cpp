/*
 * Wires project sharing into the service locator: one call records how each object is built, and
 * the objects appear when something asks for them. The invite repository feeds the QR payload
 * generator, which feeds the owner handler, and the owner and joiner handlers meet in the initial
 * sync repository. Use cases such as GenerateInviteCode and ConnectAndJoin are built on these
 * repositories, and the screens' state holders take the use cases. Services are shared singletons,
 * while the state holders come from factories. Collaborators from other features must be
 * registered before the first look-up that needs them, not before this call.
 */
#include "features/project_sharing/project_sharing_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/scheduler.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/network_info_service.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/usecases/check_permission_status.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"
#include "features/project_sharing/data/repositories/initial_sync_repository_impl.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "features/project_sharing/data/services/join_discovery_handler_impl.h"
#include "features/project_sharing/data/services/project_import_backup.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/data/services/qr_payload_generator.h"
#include "features/project_sharing/data/services/sync_completion_services_impl.h"
#include "features/project_sharing/domain/services/join_discovery_handler.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "features/project_sharing/presentation/state/invite_cubit.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/state/share_project_cubit_factory.h"

#include <QFileInfo>

namespace tovrin {

namespace {

// A collaborator that may be missing (sync switched off): taken only when registered at the moment the
// service is built.
template <typename T>
std::shared_ptr<T> sharingOptional(ServiceLocator* registry) {
    // A missing type gives a null pointer instead of a failed look-up. The check is made once per
    // call, so a type registered after the service was built does not reach that service.
    return registry->isRegistered<T>() ? registry->get<T>() : nullptr;
}

// Gathers what the join and the share completion services have in common, so a collaborator added
// here reaches both. Everything is required except pinBroadcaster and pairMessages, which may be
// null and have to be tested before use.
SyncCompletionCollaborators sharingCompletionCollaborators(ServiceLocator* registry) {
    SyncCompletionCollaborators c;
    c.pins = registry->get<PinnedDeviceStorage>();
    c.changelog = registry->get<ChangelogDatasource>();
    c.discovery = registry->get<DiscoveryRepository>();
    c.autoTrigger = registry->get<AutoTriggerControl>();
    c.announcementRefresh = registry->get<ChangelogAnnouncementRefreshService>();
    c.pinBroadcaster = sharingOptional<SyncPinChangedBroadcaster>(registry);
    c.pairMessages = sharingOptional<PairMessageDispatcher>(registry);
    c.clock = registry->get<Clock>();
    return c;
}

} // namespace

// Every entry is lazy: nothing is built here, and collaborators registered later in the start-up chain
// (the change records, the file transfer service, the key store) are requested at first use.
void ProjectSharingDI::registerServices(ServiceLocator& locator) {
    // The builders below capture this pointer by value and run long after this method has
    // returned. The locator therefore has to stay at the same address for as long as an entry can
    // still be built or the invite code callback can still fire.
    ServiceLocator* registry = &locator;
    registry->registerLazySingleton<DatabaseExportService>([registry] {
        return createDatabaseExportService(registry->get<db::Database>(), registry->get<ImageStorageService>());
    });
    // The copy a snapshot import clears is kept beside the database until the import ends.
    registry->registerLazySingleton<ProjectImportBackup>([registry] {
        // absolutePath() yields the directory that holds the file, not the file itself: a database
        // at /data/app/main.db gives /data/app.
        return std::make_shared<ProjectImportBackup>(registry->get<db::Database>(),
                                                     QFileInfo(db::Database::resolveDatabaseFile()).absolutePath());
    });
    // The import service receives the ProjectImportBackup registered just above, so asking for the
    // import service also builds the backup object if nothing has needed it yet.
    registry->registerLazySingleton<DatabaseImportService>([registry] {
        return createDatabaseImportService(registry->get<db::Database>(), registry->get<Clock>(),
                                           registry->get<IsolateRunnerInterface>(),
                                           registry->get<ImageStorageService>(), registry->get<DeviceIdentityService>(),
                                           registry->get<ProjectImportBackup>());
    });
    // The announcement state follows the active code; the announced record itself never carries it.
    registry->registerLazySingleton<InviteRepositoryImpl>([registry] {
        // The last argument is a callback that receives the invite code as an optional; an empty
        // optional is passed on unchanged.
        return createInviteRepository(
            registry->get<DeviceIdentityService>(), registry->get<SecureRandom>(), registry->get<WallClock>(),
            [registry](std::optional<QString> code) {
                // The discovery repository is looked up when the callback runs, not when the
                // invite repository is built, so building the one does not drag in the other. The
                // refresh is asynchronous and detached: the invite repository does not wait for
                // it, and the text only labels the task.
                detach(registry->get<DiscoveryRepository>()->refreshAnnouncementWithInviteCode(std::move(code)),
                       QStringLiteral("invite code announcement"));
            });
    });
    // Code below asks for the InviteRepository interface. The alias leads it to the
    // InviteRepositoryImpl entry, so there is one invite state whichever type is requested; a
    // second registration in its place would split the codes over two objects.
    registry->registerAlias<InviteRepository, InviteRepositoryImpl>();
    // The generator reads from the same invite repository that the use cases and the owner handler
    // receive, which keeps the code in a QR payload in step with the code they work on.
    registry->registerLazySingleton<QrPayloadGenerator>([registry] {
        return std::make_shared<QrPayloadGenerator>(
            registry->get<WebSocketServerService>(), registry->get<NetworkInfoService>(),
            registry->get<DiscoveryRepository>(), registry->get<InviteRepository>(), registry->get<WallClock>());
    });
    // The owner's side of a transfer. It takes the export service, while the joiner's handler
    // below takes the import service; the file transfer service and the session key store are
    // requested by both from the same entries.
    registry->registerLazySingleton<OwnerSyncHandler>([registry] {
        return std::make_shared<OwnerSyncHandler>(
            registry->get<WebSocketServerService>(), registry->get<InviteRepository>(),
            registry->get<QrPayloadGenerator>(), registry->get<DatabaseExportService>(),
            registry->get<SyncFileTransferService>(), registry->get<SyncSessionKeyStore>(),
            registry->get<SecureRandom>(), registry->get<Scheduler>(), registry->get<WallClock>());
    });
    // The collaborators are passed by name in a struct, so their order does not matter here. A
    // field left out would still compile and leave the handler without that collaborator, so a new
    // member of JoinerSyncHandlerDeps needs a line in this builder.
    registry->registerLazySingleton<JoinerSyncHandler>([registry] {
        JoinerSyncHandlerDeps deps;
        deps.import = registry->get<DatabaseImportService>();
        deps.discovery = registry->get<DiscoveryRepository>();
        deps.files = registry->get<SyncFileTransferService>();
        deps.keys = registry->get<SyncSessionKeyStore>();
        deps.dialer = registry->get<LanDialer>();
        deps.scheduler = registry->get<Scheduler>();
        deps.wallClock = registry->get<WallClock>();
        deps.jitter = registry->get<RetryJitter>();
        return std::make_shared<JoinerSyncHandler>(std::move(deps));
    });
    // Both roles hang on this one repository. The first request for it, even from a flow that only
    // joins, also builds the owner handler with its QR generator, invite repository and export
    // service. C++ does not fix the order in which these arguments are evaluated, so neither
    // handler may count on the other being built first.
    registry->registerLazySingleton<InitialSyncRepository>([registry] {
        return createInitialSyncRepository(registry->get<ForegroundTaskManager>(), registry->get<JoinerSyncHandler>(),
                                           registry->get<OwnerSyncHandler>());
    });
    // Generating, validating and invalidating work on the one shared invite repository. A code
    // made through the first use case can only be recognised or withdrawn by the others because
    // they see the same object.
    registry->registerLazySingleton<GenerateInviteCode>(
        [registry] { return std::make_shared<GenerateInviteCode>(registry->get<InviteRepository>()); });
    registry->registerLazySingleton<ValidateInviteCode>(
        [registry] { return std::make_shared<ValidateInviteCode>(registry->get<InviteRepository>()); });
    registry->registerLazySingleton<InvalidateInviteCode>(
        [registry] { return std::make_shared<InvalidateInviteCode>(registry->get<InviteRepository>()); });
    // The QR payload is requested through the initial sync repository, not from QrPayloadGenerator
    // directly, so this use case depends on the same entry as listening and stopping.
    registry->registerLazySingleton<GenerateQrPayload>(
        [registry] { return std::make_shared<GenerateQrPayload>(registry->get<InitialSyncRepository>()); });
    registry->registerLazySingleton<ListenForJoiner>(
        [registry] { return std::make_shared<ListenForJoiner>(registry->get<InitialSyncRepository>()); });
    // Admission is automatic; these two are kept for a flow that asks the owner first.
    registry->registerLazySingleton<AcceptJoinRequest>([registry] {
        // The result is dropped on purpose: the call makes sure the repository has been built, and
        // the use case itself takes no collaborator.
        registry->get<InitialSyncRepository>();
        return std::make_shared<AcceptJoinRequest>();
    });
    registry->registerLazySingleton<RejectJoinRequest>([registry] {
        registry->get<InitialSyncRepository>();
        return std::make_shared<RejectJoinRequest>();
    });
    registry->registerLazySingleton<StopSharing>(
        [registry] { return std::make_shared<StopSharing>(registry->get<InitialSyncRepository>()); });
    registry->registerLazySingleton<ParseQrCode>(
        [registry] { return std::make_shared<ParseQrCode>(registry->get<InitialSyncRepository>()); });
    registry->registerLazySingleton<ConnectAndJoin>(
        [registry] { return std::make_shared<ConnectAndJoin>(registry->get<InitialSyncRepository>()); });
    registry->registerLazySingleton<CancelJoin>(
        [registry] { return std::make_shared<CancelJoin>(registry->get<InitialSyncRepository>()); });
    registry->registerLazySingleton<ConfirmReadyToReceive>(
        [registry] { return std::make_shared<ConfirmReadyToReceive>(registry->get<InitialSyncRepository>()); });
    // Registered under the interface, so callers do not depend on the Impl class. The joining side
    // needs the SyncedDevicesOperationHandler as well, as a required look-up; the sharing side
    // below does without it.
    registry->registerLazySingleton<JoinSyncCompletionService>([registry] {
        return std::make_shared<JoinSyncCompletionServiceImpl>(sharingCompletionCollaborators(registry),
                                                               registry->get<SyncedDevicesOperationHandler>());
    });
    registry->registerLazySingleton<ShareSyncCompletionService>([registry] {
        return std::make_shared<ShareSyncCompletionServiceImpl>(sharingCompletionCollaborators(registry));
    });

    // The join screens' state holders: a fresh one for every screen that asks.
    registry->registerFactory<InviteCubit>([registry] {
        // The invite use cases are built with it; the holder keeps neither.
        registry->get<GenerateInviteCode>();
        registry->get<InvalidateInviteCode>();
        return std::make_shared<InviteCubit>();
    });
    // The holder is new for each request, but its use cases are shared singletons. Two join
    // screens open at once would therefore drive the same initial sync repository, and a cancel
    // from one acts on the repository the other uses too.
    registry->registerFactory<JoinProjectCubit>([registry] {
        JoinProjectCubit::Deps deps;
        deps.validateInviteCode = registry->get<ValidateInviteCode>();
        deps.connectAndJoin = registry->get<ConnectAndJoin>();
        deps.parseQrCode = registry->get<ParseQrCode>();
        deps.cancelJoin = registry->get<CancelJoin>();
        deps.confirmReadyToReceive = registry->get<ConfirmReadyToReceive>();
        deps.checkPermissionStatus = registry->get<CheckPermissionStatus>();
        deps.requestPermission = registry->get<RequestPermission>();
        deps.openAppSettings = registry->get<OpenAppSettings>();
        deps.deviceIdentity = registry->get<DeviceIdentityService>();
        // Each holder searches with its own handler, built on the shared discovery and peer registry.
        deps.discovery = std::make_shared<JoinDiscoveryHandlerImpl>(
            registry->get<MdnsService>(), registry->get<PeerManagerService>(), registry->get<Scheduler>(),
            registry->get<WallClock>());
        // These look-ups are required, unlike those made through sharingOptional: the features
        // that own them must have registered them before a join screen opens.
        deps.user = registry->get<LoadedUserIdSource>();
        deps.completion = registry->get<JoinSyncCompletionService>();
        deps.featureFlags = registry->get<FeatureFlagService>();
        deps.permissionState = registry->get<LocalNetworkPermissionState>();
        deps.gateTelemetry = registry->get<LocalNetworkGateTelemetry>();
        // The scheduler and the wall clock come from the same registrations as those of the
        // discovery handler above, so replacing them in the locator changes the time source of
        // both.
        deps.scheduler = registry->get<Scheduler>();
        deps.wallClock = registry->get<WallClock>();
        return std::make_shared<JoinProjectCubit>(std::move(deps));
    });
    // Each opening of the share dialog gets a holder of its own.
    registry->registerFactory<ShareProjectCubit>([registry] { return createShareProjectCubit(*registry); });
    // Reads the code in a picture the joiner picked; the pixel work runs on a background worker.
    registry->registerLazySingleton<QrImageDecoder>(
        [registry] { return std::make_shared<QrImageDecoder>(registry->get<IsolateRunnerInterface>()); });
}

} // namespace tovrin
