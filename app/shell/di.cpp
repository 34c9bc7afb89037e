/*
 * Fills the service locator for the whole program. A platform bundle supplies the objects that
 * touch the system, and a fixed table of modules is walked in order, each module adding its own
 * instances or factories to the same registry. A lazy factory may name a service that a later
 * module registers, provided nobody asks for it before that module has run. The core module comes
 * first and already resolves some of its own services while it runs, so the order of its
 * statements matters as much as the order of the table.
 */
#include "shell/di.h"

#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/domain/services/app/app_restarter.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/app/app_config.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/process_app_restarter.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/channels/channel_messenger.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/foreground_task/foreground_task_manager_impl.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"
#include "core/infrastructure/network/network_info_impl.h"
#include "core/infrastructure/network/system_connectivity_checker.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/infrastructure/storage/storage_folder_service_impl.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "core/shared/changelog/changelog_di.h"
#include "core/shared/changelog/platform_device_id_source.h"
#include "core/shared/changelog_replay/changelog_replay_di.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/metrics/metrics_di.h"
#include "core/util/isolate_runner.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/scheduler.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/changelog_sync_di.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/database_recovery/database_recovery_di.h"
#include "features/diagnostic_logs/diagnostic_logs_di.h"
#include "features/graph/clipboard_di.h"
#include "features/graph/graph_di.h"
#include "features/graph/search_di.h"
#include "features/image_picker/image_picker_di.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/lan_discovery/lan_discovery_di.h"
#include "features/native_network/native_network_di.h"
#include "features/network_access/network_access_di.h"
#include "features/node_info/node_info_di.h"
#include "features/permission/permission_di.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/project_sharing_di.h"
#include "features/settings/settings_di.h"
#include "features/synced_devices/synced_devices_di.h"
#include "features/template/template_di.h"
#include "features/user/user_di.h"
#include "shell/lifecycle/app_lifecycle_manager_impl.h"
#include "shell/registration_modules.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace tovrin {

// Leaves shareSheet, messenger and registerUiServices empty. DIModule::init tests each of them
// before use, so a platform without them still completes the chain.
DIPlatform DIPlatform::system() {
    DIPlatform platform;
    platform.clock = std::make_shared<SystemWallClock>();
    platform.scheduler = std::make_shared<QtScheduler>();
    platform.random = std::make_shared<SystemSecureRandom>();
    platform.lifecycleEvents = std::make_shared<QtAppLifecycleEvents>();
    platform.platformDeviceId = std::make_shared<MachineIdDeviceIdSource>();
    platform.deviceInfo = std::make_shared<QtDeviceInfoService>();
    platform.packageInfo = std::make_shared<BuildPackageInfoProvider>();
    // The coroutine type lets another platform load its store asynchronously. This one never
    // suspends, so the store is already open when the call returns.
    platform.preferences = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        std::shared_ptr<PreferenceStore> store = FilePreferenceStore::open(AppPaths::preferencesFilePath());
        co_return store;
    };
    platform.internetChecker = [] { return std::make_shared<SystemConnectivityChecker>(); };
    platform.hostName = [] { return QSysInfo::machineHostName(); };
    platform.restarter = ProcessAppRestarter::forThisProcess();
    return platform;
}

// Registers the core services and awaits three things in turn: the preference store, access to the
// storage folder, and image storage. The platform reference is read again after those suspensions,
// so the caller must keep the bundle alive until the task ends; DI::init passes its own member. An
// error from any of the three leaves the registrations below it undone.
QCoro::Task<void> DIModule::init(ServiceLocator& registry, std::shared_ptr<AppConfig> config,
                                 const DIPlatform& platform) {
    // Copied into the factories below, which may run long after this coroutine has ended. The
    // registry must therefore stay alive for as long as one of them can still be called.
    ServiceLocator* locator = &registry;
    // The platform's own services, which every later step may use.
    registry.registerSingleton<WallClock>(platform.clock);
    registry.registerSingleton<Scheduler>(platform.scheduler);
    registry.registerSingleton<SecureRandom>(platform.random);
    registry.registerSingleton<AppLifecycleEvents>(platform.lifecycleEvents);
    registry.registerSingleton<DeviceInfoService>(platform.deviceInfo);
    registry.registerSingleton<PackageInfoProvider>(platform.packageInfo);
    // Without a restarter the type stays unregistered instead of being registered as null, so
    // isRegistered tells a caller whether this run can restart.
    if (platform.restarter) {
        registry.registerSingleton<AppRestarter>(platform.restarter);
    }
    // A share sheet registered before the chain ran is kept, and the platform's one is then
    // ignored. The messenger below follows the same rule.
    if (platform.shareSheet && !registry.isRegistered<ShareSheet>()) {
        registry.registerSingleton<ShareSheet>(platform.shareSheet);
    }
    if (platform.messenger && !registry.isRegistered<ChannelMessenger>()) {
        registry.registerSingleton<ChannelMessenger>(platform.messenger);
    }

    // The parameter is empty after this move, so code further down has to get the configuration
    // from the registry. The DI object keeps its own pointer, since the parameter was a copy.
    registry.registerSingleton<AppConfig>(std::move(config));
    // Lazy in form, but the database registration right below asks for it at once, so WallClock
    // has to be registered before this point.
    registry.registerLazySingleton<db::DatabaseBackupService>(
        [locator] { return std::make_shared<db::DatabaseBackupServiceImpl>(locator->get<WallClock>()); });
    // Nothing is opened here: the file is opened and migrated by the first query (the warm-up).
    registry.registerSingleton<db::Database>(std::shared_ptr<db::Database>(
        db::Database::openConnection(registry.get<WallClock>(), registry.get<db::DatabaseBackupService>())));
    // Must finish before ensureAccess below: that call builds StorageFolderService, whose factory
    // gets PreferenceStore from the registry.
    auto preferencesTask = platform.preferences();
    std::shared_ptr<PreferenceStore> preferences = co_await std::move(preferencesTask);
    registry.registerSingleton<PreferenceStore>(preferences);
    registry.registerLazySingleton<FeatureFlagService>(
        [locator] { return std::make_shared<FeatureFlagServiceImpl>(locator->get<PreferenceStore>()); });
    // The checker it needs is registered by the last statement of this method, so NetworkInfo must
    // not be resolved any earlier than that.
    registry.registerLazySingleton<NetworkInfo>(
        [locator] { return std::make_shared<NetworkInfoImpl>(locator->get<InternetConnectionChecker>()); });
    // Takes time and randomness from the registry, so fakes placed in the platform bundle reach
    // the generated ids too. The Clock below is built on the same WallClock instance.
    registry.registerLazySingleton<IdGenerator>(
        [locator] { return std::make_shared<UlidGenerator>(locator->get<WallClock>(), locator->get<SecureRandom>()); });
    registry.registerLazySingleton<Clock>([locator] { return std::make_shared<HlcClock>(locator->get<WallClock>()); });
    registry.registerLazySingleton<RetryJitter>([] { return std::make_shared<SharedRetryJitter>(); });
    // The support folder is passed as a function, so its path is worked out when the service calls
    // for it and not at registration.
    registry.registerLazySingleton<StorageFolderService>([locator] {
        return std::make_shared<StorageFolderServiceImpl>(
            locator->get<PreferenceStore>(), [] { return AppPaths::applicationSupportDir(); },
            AppLogger::tag(QStringLiteral("StorageFolderService")));
    });
    // Copies on a worker, so moving a large library leaves the window live.
    registry.registerLazySingleton<StorageFolderMigrator>([locator] {
        // IsolateRunnerInterface comes from the next module in the chain, so this factory can
        // succeed only once IsolateRunnerDI has run. The StoredFileCleaner factory below has the
        // same limit.
        return std::make_shared<StorageFolderMigrator>(locator->get<WallClock>(),
                                                       StorageFolderMigrator::defaultCopyFile(),
                                                       locator->get<IsolateRunnerInterface>());
    });
    registry.registerLazySingleton<ImageStorageService>([locator] {
        // Image storage receives two functions instead of two paths: the folder in effect first,
        // then the default one. Each call asks StorageFolderService afresh, so no path is fixed at
        // registration.
        return std::make_shared<ImageStorageService>(
            [locator]() -> QCoro::Task<QString> {
                // A coroutine lambda keeps its captures in the closure, not in its own frame. The
                // locator is read before the suspension and not after it, so the wait itself does
                // not depend on the closure still being there.
                auto task = locator->get<StorageFolderService>()->getEffectiveFolderPath();
                co_return co_await std::move(task);
            },
            [locator]() -> QCoro::Task<QString> {
                auto task = locator->get<StorageFolderService>()->getDefaultFolderPath();
                co_return co_await std::move(task);
            });
    });
    registry.registerLazySingleton<StoredFileCleaner>([locator] {
        return std::make_shared<StoredFileCleaner>(locator->get<db::Database>(), locator->get<ImageStorageService>(),
                                                   locator->get<WallClock>(), locator->get<IsolateRunnerInterface>());
    });
    // A local delete frees the files of its rows once it has committed, unless another row names them.
    registry.get<db::Database>()->setStoredFileReleaser([locator](const QStringList& storedPaths) {
        // Looks the cleaner up at each call instead of capturing it. Capturing would build it
        // here, before its worker runner is registered, and a cleaner that holds the database
        // would then form a ring of shared pointers with it.
        locator->get<StoredFileCleaner>()->releaseUnreferenced(storedPaths);
    });
    // Folder access is settled before image storage starts, because image storage takes its paths
    // from the same service. These two gets build lazy services on the spot, so everything their
    // factories name must be registered above.
    auto access = registry.get<StorageFolderService>()->ensureAccess();
    co_await std::move(access);
    auto images = registry.get<ImageStorageService>()->initialize();
    co_await std::move(images);
    // The hook runs while the chain is still in its first module. It can resolve the core services
    // above, but services of later modules, and NetworkInfo, may only be named inside lazy
    // factories.
    if (platform.registerUiServices) {
        platform.registerUiServices(registry);
    }
    // Copies the function out of the bundle, because the factory may first run after the DI object
    // and its platform are gone.
    const auto makeChecker = platform.internetChecker;
    registry.registerLazySingleton<InternetConnectionChecker>([makeChecker] { return makeChecker(); });
}

// Supplies the runner that two factories of DIModule name, so StorageFolderMigrator and
// StoredFileCleaner can be built from here on.
void IsolateRunnerDI::init(ServiceLocator& registry) {
    registry.registerLazySingleton<IsolateRunnerInterface>([] { return std::make_shared<IsolateRunner>(); });
}

void AppContextDI::init(ServiceLocator& registry) {
    registry.registerLazySingleton<AppContextCubit>([] { return std::make_shared<AppContextCubit>(); });
}

// The manager gets the same AppLifecycleEvents instance that LifecycleDI later passes to the
// lifecycle manager, so both follow one source of state changes.
void ForegroundTaskDI::init(ServiceLocator& registry) {
    ServiceLocator* locator = &registry;
    registry.registerLazySingleton<ForegroundTaskManager>(
        [locator] { return std::make_shared<ForegroundTaskManagerImpl>(locator->get<AppLifecycleEvents>()); });
}

// The first get resolves six services from several modules and builds those that do not exist yet,
// which is why this module stands at the end of the chain. Registering observes nothing: whoever
// resolves the manager must also call start().
void LifecycleDI::init(ServiceLocator& registry) {
    ServiceLocator* locator = &registry;
    registry.registerLazySingleton<AppLifecycleManager>([locator] {
        return std::make_shared<AppLifecycleManagerImpl>(
            locator->get<AppLifecycleEvents>(), locator->get<DiscoveryActivity>(), locator->get<DiscoveryRepository>(),
            locator->get<SyncRequestHandler>(), locator->get<ForegroundTaskManager>(),
            locator->get<InitialSyncRepository>());
    });
}

// Both arguments are kept as members because the modules receive references to them. The DI object
// must stay alive until the task returned by init has finished.
DI::DI(std::shared_ptr<AppConfig> config, DIPlatform platform)
    : m_config(std::move(config)), m_platform(std::move(platform)) {}

namespace {

// Holds references only, so it is valid no longer than the DI object and the registry behind it. A
// const context still allows registration, since constness does not pass through a reference
// member.
struct ChainContext {
    ServiceLocator& registry;
    const std::shared_ptr<AppConfig>& config;
    const DIPlatform& platform;
};

// One row of the chain. The initialiser is a plain function pointer, which keeps the table
// constexpr but means a lambda used in a row cannot capture; what it needs must come through the
// context.
struct ChainModule {
    const char* name;
    QCoro::Task<void> (*init)(const ChainContext&);
};

// Gives a plain registration function the coroutine signature the table expects. The function is a
// template argument, so each use yields its own captureless function. An exception thrown by
// Register is stored in the task and rethrown where DI::init awaits it.
template <void (*Register)(ServiceLocator&)>
QCoro::Task<void> synchronously(const ChainContext& context) {
    Register(context.registry);
    co_return;
}

// The chain, in its fixed order: each module waits for the one before it.
constexpr ChainModule kChain[] = {
    {"DIModule", [](const ChainContext& c) { return DIModule::init(c.registry, c.config, c.platform); }},
    {"IsolateRunnerDI", synchronously<&IsolateRunnerDI::init>},
    {"AppContextDI", synchronously<&AppContextDI::init>},
    {"ForegroundTaskDI", synchronously<&ForegroundTaskDI::init>},
    {"NativeNetworkDI", synchronously<&NativeNetworkDI::registerServices>},
    {"NetworkAccessDI", synchronously<&NetworkAccessDI::registerServices>},
    {"MetricsDI", synchronously<&MetricsDI::registerServices>},
    {"ChangelogDI",
     [](const ChainContext& c) { return ChangelogDI::registerServices(c.registry, c.platform.platformDeviceId); }},
    {"ChangelogReplayDI", synchronously<&ChangelogReplayDI::registerServices>},
    {"UserDI", synchronously<&UserDI::registerServices>},
    {"ClipboardDI", synchronously<&ClipboardDI::registerServices>},
    {"GraphDI", synchronously<&GraphDI::registerServices>},
    {"SearchDI", synchronously<&SearchDI::registerServices>},
    {"TemplateDI", synchronously<&TemplateDI::registerServices>},
    {"NodeInfoDI", synchronously<&NodeInfoDI::registerServices>},
    {"PermissionDI", synchronously<&PermissionDI::registerServices>},
    {"ImagePickerDI", synchronously<&ImagePickerDI::registerServices>},
    {"LanDiscoveryDI", synchronously<&LanDiscoveryDI::registerServices>},
    {"ProjectSharingDI", synchronously<&ProjectSharingDI::registerServices>},
    {"ChangelogSyncDI", synchronously<&ChangelogSyncDI::registerServices>},
    {"SyncedDevicesDI", synchronously<&SyncedDevicesDI::registerServices>},
    {"SettingsDI", synchronously<&SettingsDI::registerServices>},
    {"DiagnosticLogsDI", synchronously<&DiagnosticLogsDI::registerServices>},
    {"DatabaseRecoveryDI", synchronously<&DatabaseRecoveryDI::registerServices>},
    {"LifecycleDI", synchronously<&LifecycleDI::init>},
};

} // namespace

// Reads the same table that init walks, so the reported order cannot drift from the real one.
QStringList DI::chainOrder() {
    QStringList names;
    for (const ChainModule& module : kChain) {
        names << QString::fromLatin1(module.name);
    }
    return names;
}

// The context lives in this coroutine's frame, so the references given to a module stay valid
// while that module is suspended. If a module throws, the loop ends: earlier registrations remain
// and later modules are not run.
QCoro::Task<void> DI::init(ServiceLocator& registry) {
    const ChainContext context{registry, m_config, m_platform};
    for (const ChainModule& module : kChain) {
        // A QCoro task starts running at the call, not at the await. Awaiting inside the loop is
        // what keeps the next module from starting early, and it also passes on the module's
        // error.
        auto step = module.init(context);
        co_await std::move(step);
    }
}

} // namespace tovrin
