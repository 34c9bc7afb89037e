#include "shell/lifecycle/sync_services_start_listener.h"

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/user/presentation/state/user_cubit.h"

namespace tovrin {

namespace {

// Touches nothing of the listener: it may be gone before the project ids arrive.
QCoro::Task<void> startSyncServices(SyncServicesStartListener::Services services,
                                    std::shared_ptr<CategorizedLogger> logger) {
    try {
        // Restarts the handler when it is listening already.
        services.requestHandler->start();
        logger->i(QStringLiteral("SyncRequestHandler started"));
        if (services.autoTrigger) {
            // Its own failure leaves the rest to start.
            try {
                services.autoTrigger->start();
                logger->i(QStringLiteral("Auto-sync timer started"));
            } catch (...) {
                logger->e(QStringLiteral("Failed to start auto-sync timer"), Json::object(),
                          LogError(std::current_exception(), currentStackTrace()));
            }
        }
        const UserState user = services.users ? services.users->state() : UserState::initial();
        if (!user.isLoaded() || !services.projectIds || !services.announcementRefresh) {
            co_return;
        }
        auto fetching = services.projectIds->getOrFetch(user.user()->userId());
        const QStringList projectIds = co_await std::move(fetching);
        if (projectIds.isEmpty()) {
            co_return;
        }
        services.announcementRefresh->start(projectIds);
        logger->i(QStringLiteral("ChangelogAnnouncementRefreshService started"),
                  Json{{"projectIds", projectIds.size()}});
    } catch (...) {
        logger->e(QStringLiteral("Failed to start sync services"), Json::object(),
                  LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace

SyncServicesStartListener::SyncServicesStartListener(QObject* parent)
    : SyncServicesStartListener(Services{sl().get<DiscoveryActivity>(), sl().get<SyncRequestHandler>(),
                                         sl().get<UserCubit>(), sl().get<UserProjectIdsCache>(),
                                         sl().get<ChangelogAnnouncementRefreshService>(),
                                         sl().get<AutoTriggerControl>()},
                                parent) {}

SyncServicesStartListener::SyncServicesStartListener(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_logger(AppLogger::sync()) {
    if (!m_services.discovery || !m_services.requestHandler) {
        return;
    }
    // Cancelled with this object, so no state arrives after it is gone.
    m_subscription =
        m_services.discovery->searchingChanges().listen([this](const bool& searching) { onSearching(searching); });
    onSearching(m_services.discovery->isSearching());
}

SyncServicesStartListener::~SyncServicesStartListener() = default;

void SyncServicesStartListener::onSearching(bool searching) {
    if (m_started || !searching) {
        return;
    }
    m_started = true;
    m_subscription.cancel();
    detach(startSyncServices(m_services, m_logger), QStringLiteral("SyncServicesStartListener"));
}

} // namespace tovrin
