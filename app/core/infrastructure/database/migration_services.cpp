/*
 * Asks the registry before each get, so an unregistered metrics recorder or preference store stays
 * a null pointer that users of the struct must check for. The images folder provider instead falls
 * back to a default instance.
 */
#include "core/infrastructure/database/migration_services.h"

#include "core/infrastructure/app/service_locator.h"

namespace tovrin::db {

MigrationServices MigrationServices::fromRegistry() {
    MigrationServices services;
    ServiceLocator& registry = sl();
    if (registry.isRegistered<SyncMetricsRecorder>()) {
        services.metrics = registry.get<SyncMetricsRecorder>();
    }
    if (registry.isRegistered<PreferenceStore>()) {
        services.preferences = registry.get<PreferenceStore>();
    }
    services.imagesFolder = registry.isRegistered<ImagesFolderProvider>()
                                ? registry.get<ImagesFolderProvider>()
                                : std::make_shared<DefaultImagesFolderProvider>();
    return services;
}

} // namespace tovrin::db
