/*
 * Registers the recipes from which the registry builds the owner-user services, from storage up to
 * the cubit. Each closure fetches its dependencies when it runs, so registering builds nothing
 * here. A request for UserCubit runs down the chain through GetOrCreateUser, UserRepository and
 * UserDatasource to the database.
 */
#include "features/user/user_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/util/wall_clock.h"
#include "features/user/data/factories/default_user_changelog_recorder_factory.h"
#include "features/user/data/factories/default_user_datasource_factory.h"
#include "features/user/data/factories/default_user_operations_factory.h"
#include "features/user/data/repositories/user_repository_impl.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "features/user/domain/usecases/get_or_create_user.h"
#include "features/user/presentation/state/user_cubit.h"

namespace tovrin {

void UserDI::registerServices(ServiceLocator& locator) {
    // The closures copy this pointer and use it after this method has returned, so the locator
    // must outlive them.
    ServiceLocator* registry = &locator;

    registry->registerLazySingleton<OwnerUserIdStorage>(
        [registry] { return std::make_shared<OwnerUserIdStorageImpl>(registry->get<PreferenceStore>()); });

    registry->registerFactory<UserChangelogRecorderFactory>(
        [] { return std::make_shared<DefaultUserChangelogRecorderFactory>(); });

    registry->registerFactory<UserOperationsFactory>(
        [registry] { return std::make_shared<DefaultUserOperationsFactory>(registry->get<WallClock>()); });

    // The recorder and operations factories come from the registrations above; the other four
    // dependencies must be registered outside this module.
    registry->registerFactory<UserDatasourceFactory>([registry] {
        return std::make_shared<DefaultUserDatasourceFactory>(
            registry->get<db::Database>(), registry->get<UserChangelogRecorderFactory>(),
            registry->get<UserOperationsFactory>(), registry->get<RecordInsertChangelog>(),
            registry->get<RecordUpdateChangelog>(), registry->get<ChangelogContextProvider>());
    });

    // The factory is needed just for this one create() call; the repository below works with the
    // datasource it returns.
    registry->registerLazySingleton<UserDatasource>(
        [registry] { return registry->get<UserDatasourceFactory>()->create(); });

    registry->registerLazySingleton<UserRepository>(
        [registry] { return std::make_shared<UserRepositoryImpl>(registry->get<UserDatasource>()); });

    registry->registerFactory<GetOrCreateUser>([registry] {
        return std::make_shared<GetOrCreateUser>(registry->get<UserRepository>(), registry->get<IdGenerator>(),
                                                 registry->get<Clock>(), registry->get<OwnerUserIdStorage>(),
                                                 registry->get<DeviceIdentityService>());
    });

    registry->registerLazySingleton<UserCubit>(
        [registry] { return std::make_shared<UserCubit>(registry->get<GetOrCreateUser>()); });
    // Ties LoadedUserIdSource to the UserCubit registration instead of giving it a recipe of its
    // own, so the cubit type must implement that interface.
    registry->registerAlias<LoadedUserIdSource, UserCubit>();
}

} // namespace tovrin
