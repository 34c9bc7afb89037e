/*
 * Wires the image picker feature into the service locator. Each registration only stores a lambda
 * that looks up its dependencies when it runs, so the order of the calls here doesn't matter as
 * long as everything is registered before the first lookup. The use cases and the cubit are light
 * and made anew, while the objects beneath them are shared.
 */
#include "features/image_picker/image_picker_di.h"

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/util/isolate_runner_interface.h"
#include "features/image_picker/data/datasources/desktop_image_picker.h"
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"
#include "features/image_picker/data/repositories/image_picker_repository_impl.h"
#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"

namespace tovrin {

void ImagePickerDI::registerServices(ServiceLocator& locator) {
    // The stored lambdas outlive this call and keep only this pointer, so the locator must stay
    // alive and in place for as long as one of them can run.
    ServiceLocator* registry = &locator;

    registry->registerLazySingleton<ImagePicker>(
        [registry] { return std::make_shared<DesktopImagePicker>(registry->get<DesktopServices>()); });
    registry->registerLazySingleton<ImageValidator>([] { return std::make_shared<ImageValidator>(); });
    registry->registerLazySingleton<ImagePickerDatasource>([registry] {
        return createImagePickerDatasource(registry->get<IdGenerator>(), registry->get<ImagePicker>(),
                                           registry->get<ImageStorageService>(), registry->get<StoredFileCleaner>());
    });
    registry->registerLazySingleton<ImagePickerRepository>([registry] {
        return createImagePickerRepository(registry->get<ImagePickerDatasource>(), registry->get<ImageValidator>(),
                                           registry->get<IsolateRunnerInterface>());
    });

    registry->registerFactory<PickImages>(
        [registry] { return std::make_shared<PickImages>(registry->get<ImagePickerRepository>()); });
    registry->registerFactory<SaveImages>(
        [registry] { return std::make_shared<SaveImages>(registry->get<ImagePickerRepository>()); });
    registry->registerFactory<DeleteImages>(
        [registry] { return std::make_shared<DeleteImages>(registry->get<ImagePickerRepository>()); });
    // Resolving the cubit resolves its use cases too, and through them the repository, data source
    // and validator, so a dependency that isn't registered shows up here and not at the first tap.
    // No parent is passed: the shared pointer is the sole owner, and a QObject parent would delete
    // the cubit a second time.
    registry->registerFactory<ImagePickerCubit>([registry] {
        return std::make_shared<ImagePickerCubit>(registry->get<DeleteImages>(), registry->get<PickImages>(),
                                                  registry->get<SaveImages>(), registry->get<OpenAppSettings>(),
                                                  registry->get<RequestPermission>());
    });
}

} // namespace tovrin
