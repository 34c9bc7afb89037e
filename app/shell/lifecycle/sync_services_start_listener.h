#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/subscription.h"
#include "features/user/presentation/state/user_state.h"

#include <QObject>

#include <memory>

namespace tovrin {

class AutoTriggerControl;
class CategorizedLogger;
class ChangelogAnnouncementRefreshService;
class DiscoveryActivity;
class SyncRequestHandler;
class UserProjectIdsCache;

// Starts this device's sync services once LAN discovery is searching: the server side of sync, so that
// peers can sync with this device, the automatic sync trigger, and the refresh of the change-record counts in its
// announcement (for the owner user's projects, when the user is loaded and has any). Starts once per life of this
// object; a failed start is logged and not retried.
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
    };

    // Takes its services from the registry.
    explicit SyncServicesStartListener(QObject* parent = nullptr);
    explicit SyncServicesStartListener(Services services, QObject* parent = nullptr);
    ~SyncServicesStartListener() override;

    bool isStarted() const { return m_started; }

private:
    void onSearching(bool searching);

    Services m_services;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_subscription;
    bool m_started = false;
};

} // namespace tovrin
