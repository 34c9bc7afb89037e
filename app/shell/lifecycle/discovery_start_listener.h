#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/subscription.h"
#include "features/user/presentation/state/user_state.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tovrin {

namespace db {
class Database;
}
class CategorizedLogger;
class DiscoveryCubit;
class LocalDeviceInfoProvider;
class PinnedDeviceStorage;
class UserProjectIdsCache;
class WallClock;

// Starts LAN discovery once per life of this object, as soon as the owner user is loaded (already at
// construction or later): the user's project ids, a stale global pin cleared (or a fresh one handed to
// the first announcement), change records of vanished projects purged, then the discovery holder's
// start. Later changes of the owner user do not start again.
class DiscoveryStartListener final : public QObject {
    Q_OBJECT

public:
    struct Services {
        // The owner-user holder.
        std::shared_ptr<Cubit<UserState>> users;
        std::shared_ptr<UserProjectIdsCache> projectIds;
        // None: there is no pin store yet, so no pin is checked.
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<LocalDeviceInfoProvider> deviceInfo;
        std::shared_ptr<db::Database> database;
        std::shared_ptr<DiscoveryCubit> discovery;
        std::shared_ptr<WallClock> wallClock;
    };

    // Takes its services from the registry; without an owner-user holder nothing is listened to.
    explicit DiscoveryStartListener(QObject* parent = nullptr);
    explicit DiscoveryStartListener(Services services, QObject* parent = nullptr);
    ~DiscoveryStartListener() override;

    bool isStarted() const { return m_started; }
    // How many starts of any listener are still under way in this process.
    static int startsInFlight();

private:
    void onUserState(const UserState& state);

    Services m_services;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_subscription;
    bool m_started = false;
};

} // namespace tovrin
