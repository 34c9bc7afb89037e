/*
 * Wires change recording into the service registry. The legacy device id is settled in the
 * preferences first; then factories and lazy singletons are registered as lambdas that look up
 * their own dependencies when called. A recording use case leads to the shared repository, which
 * pulls in the shared hash generator and local-index provider. The context provider is resolved
 * separately and reads user, project and device through the registry.
 */
#include "core/shared/changelog/changelog_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "core/shared/changelog/changelog_device_id_migration.h"
#include "core/shared/changelog/changelog_factories.h"
#include "core/shared/changelog/record_changelog_use_cases.h"

namespace tovrin {

std::shared_ptr<ChangelogContextProvider>
DefaultChangelogContextProviderFactory::create(ServiceLocator& registry) const {
    // The lambdas keep this plain pointer after the call returns, so the registry must outlive the
    // provider.
    ServiceLocator* services = &registry;
    // Each source asks the registry again when it is called, so a user loaded or a project opened
    // after creation is seen by the next record.
    return std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
        [services] { return services->get<LoadedUserIdSource>()->loadedUserId(); },
        [services] { return services->get<AppContextCubit>()->currentProjectId(); },
        [services] { return services->get<DeviceIdentityService>()->getDeviceId().value(); }});
}

QCoro::Task<void> ChangelogDI::registerServices(ServiceLocator& registry,
                                                std::shared_ptr<PlatformDeviceIdSource> platformDeviceId) {
    const std::shared_ptr<PreferenceStore> preferences = registry.get<PreferenceStore>();
    ChangelogDeviceIdMigration migration(std::move(platformDeviceId));
    // Awaited before the first registration: if a preference cannot be saved, the exception leaves
    // from here and none of the services below is registered.
    co_await migration.prepareIfNeeded(*preferences, preferences->getString(QStringLiteral("lan_sync_device_id")));

    // Captured by value below, since this local ends with the coroutine while the lambdas stay in
    // the registry.
    ServiceLocator* services = &registry;
    registry.registerFactory<ChangelogHashGeneratorFactoryInterface>([services] {
        return std::make_shared<DefaultChangelogHashGeneratorFactory>(services->get<IsolateRunnerInterface>());
    });
    registry.registerFactory<ChangelogContextProviderFactoryInterface>(
        [] { return std::make_shared<DefaultChangelogContextProviderFactory>(); });
    registry.registerFactory<ChangelogRepositoryFactoryInterface>([services] {
        return std::make_shared<DefaultChangelogRepositoryFactory>(
            services->get<db::Database>(), services->get<IdGenerator>(), services->get<Clock>());
    });
    registry.registerLazySingleton<ChangelogHashGenerator>(
        [services] { return services->get<ChangelogHashGeneratorFactoryInterface>()->create(); });
    registry.registerLazySingleton<ChangelogContextProvider>(
        [services] { return services->get<ChangelogContextProviderFactoryInterface>()->create(*services); });
    // One shared instance, because it hands out local indexes from a cache; separate instances
    // could give the same number twice for one device.
    registry.registerLazySingleton<LocalIndexProvider>(
        [services] { return std::make_shared<LocalIndexProvider>(*services->get<db::Database>()); });
    registry.registerLazySingleton<ChangelogRepository>([services] {
        return services->get<ChangelogRepositoryFactoryInterface>()->create(services->get<ChangelogHashGenerator>(),
                                                                            services->get<LocalIndexProvider>());
    });
    // The use cases come from factories, yet all three kinds write through the same repository
    // singleton.
    registry.registerFactory<RecordInsertChangelog>(
        [services] { return std::make_shared<RecordInsertChangelog>(services->get<ChangelogRepository>()); });
    registry.registerFactory<RecordUpdateChangelog>(
        [services] { return std::make_shared<RecordUpdateChangelog>(services->get<ChangelogRepository>()); });
    registry.registerFactory<RecordDeleteChangelog>(
        [services] { return std::make_shared<RecordDeleteChangelog>(services->get<ChangelogRepository>()); });
}

} // namespace tovrin
