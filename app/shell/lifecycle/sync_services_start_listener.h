#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/user/presentation/state/user_state.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class AutoTriggerControl;
class CategorizedLogger;
class ChangelogAnnouncementRefreshService;
class DiscoveryActivity;
class SyncRequestHandler;
class UserProjectIdsCache;

// Starts this device's sync services once LAN discovery is searching: the server side of sync, so that
// peers can sync with this device, the automatic sync trigger, and the refresh of the change-record counts in its
// announcement (for the owner user's projects, when the user is loaded and has any). Each starts once per life of
// this object; one that fails to start is logged and tried again at the next searching state. The announced
// projects follow the owner's project list: when it changes (a project created or deleted, here or by a peer)
// or the owner is loaded later, the refresh is started again for the new list, so a first project is announced
// without a restart.
class SyncServicesStartListener final : public QObject {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<DiscoveryActivity> discovery;
        std::shared_ptr<SyncRequestHandler> requestHandler;
        std::shared_ptr<Cubit<UserState>> users;
        std::shared_ptr<UserProjectIdsCache> projectIds;
        std::shared_ptr<ChangelogAnnouncementRefreshService> announcementRefresh;
        // Armed once per run of the application and never stopped here.
        std::shared_ptr<AutoTriggerControl> autoTrigger;
        // The database's table changes; a change of "projects" re-reads the owner's project list.
        std::optional<Stream<QSet<QString>>> tableUpdates;
    };

    // Takes its services from the registry.
    explicit SyncServicesStartListener(QObject* parent = nullptr);
    explicit SyncServicesStartListener(Services services, QObject* parent = nullptr);
    ~SyncServicesStartListener() override;

    // Whether the server side of sync was started.
    bool isStarted() const { return m_handlerStarted; }

private:
    void onSearching(bool searching);
    void onProjectsMayHaveChanged(bool listChanged);
    QCoro::Task<void> announceOwnersProjects(bool listChanged);

    Services m_services;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_subscription;
    Subscription m_tableSubscription;
    Subscription m_userSubscription;
    bool m_handlerStarted = false;
    bool m_triggerStarted = false;
    // The projects the refresh was last started for; none before the first start.
    std::optional<QStringList> m_announcedProjects;
};

} // namespace tovrin
