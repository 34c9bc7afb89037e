#include "features/changelog_sync/changelog_sync_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "features/changelog_sync/data/no_op_changelog_announcement_refresh_service.h"
#include "features/changelog_sync/data/no_op_sync_request_handler.h"

namespace tovrin {

void ChangelogSyncDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // The inert handler, as with the feature "sync" off, until the sync sessions are built.
    registry->registerLazySingleton<SyncRequestHandler>([] { return std::make_shared<NoOpSyncRequestHandler>(); });
    registry->registerLazySingleton<ChangelogAnnouncementRefreshService>(
        [] { return std::make_shared<NoOpChangelogAnnouncementRefreshService>(); });
}

} // namespace tovrin
