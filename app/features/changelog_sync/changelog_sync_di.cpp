#include "features/changelog_sync/changelog_sync_di.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/no_op_changelog_announcement_refresh_service.h"
#include "features/changelog_sync/data/no_op_sync_applied_changes_source.h"
#include "features/changelog_sync/data/no_op_sync_request_handler.h"

namespace tovrin {

void ChangelogSyncDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // The inert handler, as with the feature "sync" off, until the sync sessions are built.
    registry->registerLazySingleton<SyncRequestHandler>([] { return std::make_shared<NoOpSyncRequestHandler>(); });
    registry->registerLazySingleton<ChangelogAnnouncementRefreshService>(
        [] { return std::make_shared<NoOpChangelogAnnouncementRefreshService>(); });
    // Open screens reload what a sync changed; with no sync sessions there is nothing to report.
    registry->registerLazySingleton<SyncAppliedChangesSource>(
        [] { return std::make_shared<NoOpSyncAppliedChangesSource>(); });
    registry->registerLazySingleton<ChangelogDatasource>(
        [registry] { return createChangelogDatasource(registry->get<db::Database>()); });
}

} // namespace tovrin
