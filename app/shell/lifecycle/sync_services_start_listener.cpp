/*
 * Brings up the sync request handler, the automatic trigger and the announcement refresh, in that
 * order, when discovery is searching. Searching states drive onSearching(), while table changes
 * and loaded users go to onProjectsMayHaveChanged(), which does nothing until the handler runs.
 * From there a detached coroutine fetches the owner's project ids and starts the refresh if they
 * differ from the last announced list. Each step records its success separately, so a later
 * searching state repeats just what is still missing.
 */
#include "shell/lifecycle/sync_services_start_listener.h"

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QPointer>

namespace tovrin {

// The table stream is taken from the database object right here, so the database must be
// registered before this constructor runs.
SyncServicesStartListener::SyncServicesStartListener(QObject* parent)
    : SyncServicesStartListener(Services{sl().get<DiscoveryActivity>(), sl().get<SyncRequestHandler>(),
                                         sl().get<UserCubit>(), sl().get<UserProjectIdsCache>(),
                                         sl().get<ChangelogAnnouncementRefreshService>(),
                                         sl().get<AutoTriggerControl>(), sl().get<db::Database>()->tableUpdates()},
                                parent) {}

SyncServicesStartListener::SyncServicesStartListener(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_logger(AppLogger::sync()) {
    // These two are required; the other services are optional, and each is tested before its use.
    if (!m_services.discovery || !m_services.requestHandler) {
        return;
    }
    // Each cancelled with this object, so nothing arrives after it is gone.
    if (m_services.tableUpdates) {
        m_tableSubscription = m_services.tableUpdates->listen([this](const QSet<QString>& tables) {
            // A set naming several tables counts as long as "projects" is among them.
            if (tables.contains(QStringLiteral("projects"))) {
                onProjectsMayHaveChanged(true);
            }
        });
    }
    if (m_services.users) {
        m_userSubscription = m_services.users->stream().listen([this](const UserState& user) {
            // A loaded user does not make the cached ids stale, so false is passed and the cache
            // is kept. Repeated loaded states are harmless, since an unchanged list is dropped
            // later.
            if (user.isLoaded()) {
                onProjectsMayHaveChanged(false);
            }
        });
    }
    m_subscription =
        m_services.discovery->searchingChanges().listen([this](const bool& searching) { onSearching(searching); });
    // Comes last, so the table and user subscriptions are in place before the first start, and a
    // search already under way is picked up.
    onSearching(m_services.discovery->isSearching());
}

SyncServicesStartListener::~SyncServicesStartListener() = default;

void SyncServicesStartListener::onSearching(bool searching) {
    if (!searching) {
        return;
    }
    if (!m_handlerStarted) {
        try {
            // Restarts the handler when it is listening already.
            m_services.requestHandler->start();
        } catch (...) {
            // Tried again at the next searching state.
            m_logger->e(QStringLiteral("Failed to start sync services"), Json::object(),
                        LogError(std::current_exception(), currentStackTrace()));
            // Leaves before the trigger and the announcement, so neither starts while the handler
            // has not.
            return;
        }
        m_handlerStarted = true;
        m_logger->i(QStringLiteral("SyncRequestHandler started"));
    }
    // Has its own flag: after a failure here the next searching state skips the handler, already
    // started, and tries just the trigger again.
    if (!m_triggerStarted && m_services.autoTrigger) {
        // Its own failure leaves the rest to start.
        try {
            m_services.autoTrigger->start();
            m_triggerStarted = true;
            m_logger->i(QStringLiteral("Auto-sync timer started"));
        } catch (...) {
            m_logger->e(QStringLiteral("Failed to start auto-sync timer"), Json::object(),
                        LogError(std::current_exception(), currentStackTrace()));
        }
    }
    // Tests whether a list was ever announced. An owner without projects leaves it unset, so each
    // further searching state asks again.
    if (!m_announcedProjects) {
        onProjectsMayHaveChanged(false);
    }
}

void SyncServicesStartListener::onProjectsMayHaveChanged(bool listChanged) {
    // The counts are announced only once this device serves sync.
    if (!m_handlerStarted || !m_services.projectIds || !m_services.announcementRefresh) {
        return;
    }
    // Not awaited: the call returns at the coroutine's first real wait, and the rest runs later
    // from the event loop.
    detach(announceOwnersProjects(listChanged), QStringLiteral("SyncServicesStartListener"));
}

QCoro::Task<void> SyncServicesStartListener::announceOwnersProjects(bool listChanged) {
    // Only what the steps hold is used across the wait: this object may be gone when the ids arrive.
    const QPointer<SyncServicesStartListener> self(this);
    // Copied before the wait, so the services and the logger outlive this object if it is
    // destroyed meanwhile.
    const Services services = m_services;
    const std::shared_ptr<CategorizedLogger> logger = m_logger;
    try {
        const UserState user = services.users ? services.users->state() : UserState::initial();
        // Nothing is lost by leaving: the user subscription calls again once the owner is loaded.
        if (!user.isLoaded()) {
            co_return;
        }
        if (listChanged) {
            // Whoever else follows the table may not have told the cache yet.
            services.projectIds->invalidateAll();
        }
        auto fetching = services.projectIds->getOrFetch(user.user()->userId());
        const QStringList projectIds = co_await std::move(fetching);
        // The null test must stand first, as the last test reads a member through self. With {A}
        // announced, {A, B} goes on and a second {A, B} stops here; order counts too, so {B, A}
        // would go on.
        if (self.isNull() || projectIds.isEmpty() || self->m_announcedProjects == projectIds) {
            co_return;
        }
        services.announcementRefresh->start(projectIds);
        // Recorded after the start, so if that throws, the old value stays and the same list is
        // tried again on the next occasion.
        self->m_announcedProjects = projectIds;
        logger->i(QStringLiteral("ChangelogAnnouncementRefreshService started"),
                  Json{{"projectIds", projectIds.size()}});
    } catch (...) {
        // Catches a failed fetch as well as a failed start, and uses the local logger because this
        // object may be gone.
        logger->e(QStringLiteral("Failed to start sync services"), Json::object(),
                  LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace tovrin
