/*
 * Registers what the settings screens need with the service locator. Nothing is resolved during
 * registration: each closure looks up its dependencies when it runs, so other modules may register
 * theirs later, as long as that happens before the first request.
 */
#include "features/settings/settings_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/infrastructure/storage/storage_folder_service.h"
#include "core/presentation/state/storage_folder/storage_folder_cubit.h"
#include "features/settings/data/repositories/privacy_policy_repository_impl.h"
#include "features/settings/domain/navigation/settings_navigation_interactor.h"
#include "features/settings/domain/navigation/settings_navigator.h"

namespace tovrin {

void SettingsDI::registerServices(ServiceLocator& locator) {
    // The closures capture this pointer, so the locator must outlive every use of them.
    ServiceLocator* registry = &locator;

    registry->registerLazySingleton<SettingsNavigationInteractor>(
        [registry] { return std::make_shared<SettingsNavigationInteractor>(registry->get<SettingsNavigator>()); });

    // A new state holder for every visit of the storage folder screen.
    registry->registerFactory<StorageFolderCubit>([registry] {
        // Captured by value in the callback below, so the image service lives as long as the cubit
        // holds that callback and can refresh its base directory after a change.
        auto images = registry->get<ImageStorageService>();
        StorageFolderCubit::Dependencies dependencies{
            registry->get<db::Database>(), registry->get<StorageFolderService>(),
            registry->get<StorageFolderMigrator>(), [images]() { return images->refreshBaseDirAfterChange(); },
            StorageFolderCubit::desktopPicker(registry->get<DesktopServices>())};
        return std::make_shared<StorageFolderCubit>(std::move(dependencies));
    });

    // Needs nothing from the registry, so its closure captures nothing.
    registry->registerLazySingleton<PrivacyPolicyRepository>(
        [] { return std::make_shared<PrivacyPolicyRepositoryImpl>(); });
}

} // namespace tovrin
