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
class Scheduler;
class UserProjectIdsCache;
class WallClock;

// Starts LAN discovery once per life of this object, as soon as the owner user is loaded (already at
// construction or later): the user's project ids, a stale global pin cleared (or a fresh one handed to
// the first announcement), then the discovery holder's start. Change records of vanished projects are
// purged meanwhile in short slices on later turns of the event loop, so neither the window nor the start
// waits for them. Later changes of the owner user do not start again.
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
        // Gives the purge's slices their turns of the event loop.
        std::shared_ptr<Scheduler> scheduler;
    };

    // The most change records one slice of the purge deletes: about 13 ms (median) of work on a
    // 100,000-record purge, so the window answers between slices (a database in memory), and the database
    // worker's other jobs, replayed batches, get their turns between them (a file). Larger slices journal
    // many more index pages per commit and took over 50 ms.
    static constexpr int kOrphanPurgeSlice = 100;

    // Takes its services from the registry; without an owner-user holder nothing is listened to.
    explicit DiscoveryStartListener(QObject* parent = nullptr);
    explicit DiscoveryStartListener(Services services, QObject* parent = nullptr);
    ~DiscoveryStartListener() override;

    bool isStarted() const { return m_started; }
    // How many starts of any listener are still under way in this process.
    static int startsInFlight();
    // Ends the purges under way after their current slice (at quit): what is left waits for the next start.
    static void stopPurges();

private:
    void onUserState(const UserState& state);

    Services m_services;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_subscription;
    bool m_started = false;
};

} // namespace tovrin
