#include "features/project_sharing/project_sharing_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/project_sharing/data/no_op_initial_sync_repository.h"

namespace tovrin {

void ProjectSharingDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // No project transfer can run until sharing is built.
    registry->registerLazySingleton<InitialSyncRepository>(
        [] { return std::make_shared<NoOpInitialSyncRepository>(); });
}

} // namespace tovrin
