/*
 * Wires the permission module into a service locator: one data source feeds one repository, and
 * the three use cases are built on that shared repository. The lambdas look their dependency up
 * when they run, so it is the first request for a service that builds the chain below it.
 */
#include "features/permission/permission_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "features/permission/data/datasources/permission_datasource_impl.h"
#include "features/permission/data/repositories/permission_repository_impl.h"
#include "features/permission/domain/usecases/check_permission_status.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"

namespace tovrin {

void PermissionDI::registerServices(ServiceLocator& locator) {
    // The pointer is copied into the lambdas because they run after this function has returned;
    // the locator has to outlive them.
    ServiceLocator* registry = &locator;

    registry->registerLazySingleton<PermissionDatasource>([] {
        return std::make_shared<PermissionDatasourceImpl>(AppLogger::tag(QStringLiteral("PermissionDatasource")));
    });
    registry->registerLazySingleton<PermissionRepository>(
        [registry] { return std::make_shared<PermissionRepositoryImpl>(registry->get<PermissionDatasource>()); });

    registry->registerFactory<RequestPermission>(
        [registry] { return std::make_shared<RequestPermission>(registry->get<PermissionRepository>()); });
    registry->registerFactory<CheckPermissionStatus>(
        [registry] { return std::make_shared<CheckPermissionStatus>(registry->get<PermissionRepository>()); });
    registry->registerFactory<OpenAppSettings>(
        [registry] { return std::make_shared<OpenAppSettings>(registry->get<PermissionRepository>()); });
}

void PermissionDI::init() {
    registerServices(sl());
}

} // namespace tovrin
