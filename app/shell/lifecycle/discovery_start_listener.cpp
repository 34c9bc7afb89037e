#include "shell/lifecycle/discovery_start_listener.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/database_worker.h"
#include "core/infrastructure/database/extensions/project/project_deletion.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QScopeGuard>

#include <sqlite3.h>

#include <atomic>

namespace tovrin {

namespace {

// A global pin this old or older (or one without a time) is dropped at start, so an abandoned pairing
// is not announced again.
constexpr qint64 kStaleGlobalPinMicros = 86'400'000'000;
constexpr qint64 kPinAgeMicrosPerHour = 3'600'000'000;

// Starts run on the main thread only.
int& discoveryStartsInFlight() {
    static int count = 0;
    return count;
}

// Moved on by stopPurges (on the main thread): a purge begun under an older value ends at its next slice,
// which may run on the database worker.
std::atomic<int>& purgeGeneration() {
    static std::atomic<int> generation{0};
    return generation;
}

template <typename T>
std::shared_ptr<T> discoveryStartServiceOrNull() {
    return sl().isRegistered<T>() ? sl().get<T>() : nullptr;
}

DiscoveryStartListener::Services registeredDiscoveryStartServices() {
    DiscoveryStartListener::Services services;
    services.users = discoveryStartServiceOrNull<UserCubit>();
    if (!services.users) {
        return services;
    }
    services.projectIds = sl().get<UserProjectIdsCache>();
    services.pins = discoveryStartServiceOrNull<PinnedDeviceStorage>();
    services.deviceInfo = sl().get<LocalDeviceInfoProvider>();
    services.database = sl().get<db::Database>();
    services.discovery = sl().get<DiscoveryCubit>();
    services.wallClock = sl().get<WallClock>();
    services.scheduler = sl().get<Scheduler>();
    return services;
}

// Keeps a global pin younger than a day for the first announcement; clears an older one.
QCoro::Task<void> settleGlobalPin(const DiscoveryStartListener::Services& services,
                                  const std::shared_ptr<CategorizedLogger>& logger) {
    if (!services.pins) {
        co_return;
    }
    const std::optional<QString> pinned = services.pins->getPinnedDeviceId();
    if (!pinned) {
        co_return;
    }
    const std::optional<DateTime> pinnedAt = services.pins->lastPinnedAt();
    const qint64 nowMicros = services.wallClock->now().microsecondsSinceEpoch();
    const std::optional<qint64> ageMicros =
        pinnedAt ? std::optional<qint64>(nowMicros - pinnedAt->microsecondsSinceEpoch()) : std::nullopt;
    if (ageMicros && *ageMicros < kStaleGlobalPinMicros) {
        services.deviceInfo->setPinnedDeviceId(*pinned);
        co_return;
    }
    auto unpinning = services.pins->unpinDevice();
    co_await std::move(unpinning);
    logger->i(QStringLiteral("Cleared stale global pin at startup to prevent ghost re-injection"),
              Json{{"pinnedDeviceId", *pinned},
                   {"lastPinnedAtMs",
                    jsonOrNull(pinnedAt ? std::optional<qint64>(pinnedAt->millisecondsSinceEpoch()) : std::nullopt)},
                   {"ageHours",
                    jsonOrNull(ageMicros ? std::optional<qint64>(*ageMicros / kPinAgeMicrosPerHour) : std::nullopt)}});
}

// A file's purge runs its slices on the database worker, behind and between the worker's other jobs, so
// neither their statements nor their commits hold the event loop. Nothing awaits it: closing the database
// drops it where it is (the running slice rolls back), and the rest goes at the next start.
void purgeOrphanChangelogsOnWorker(db::Database& database, int generation, std::shared_ptr<CategorizedLogger> logger) {
    // Touched by the worker's thread only.
    auto progress = std::make_shared<db::OrphanPurgeProgress>();
    database.worker().repeat([progress, generation, logger](db::DatabaseWorker::Session& session) {
        if (generation != purgeGeneration()) {
            return false;
        }
        try {
            db::ProjectDeletion(session.database())
                .purgeOrphanChangelogSlice(*progress, DiscoveryStartListener::kOrphanPurgeSlice);
        } catch (const db::DatabaseException& error) {
            // Interrupted: the database is closing, and the rest is left for the next start.
            if ((error.extendedCode() & 0xff) != SQLITE_INTERRUPT) {
                logger->w(QStringLiteral("purgeOrphanChangelogs failed"), Json::object(),
                          LogError(std::current_exception(), currentStackTrace()));
            }
            return false;
        } catch (...) {
            logger->w(QStringLiteral("purgeOrphanChangelogs failed"), Json::object(),
                      LogError(std::current_exception(), currentStackTrace()));
            return false;
        }
        if (!progress->done) {
            return true;
        }
        if (progress->purged > 0) {
            logger->i(QStringLiteral("Purged orphan changelogs at startup"), Json{{"count", progress->purged}});
        }
        return false;
    });
}

// Purges change records of vanished projects in slices, the first after the start has handed the loop
// back (so after the window shows): a file's on the database worker, a database in memory's one slice per
// turn of the event loop. A failed slice rolls back alone: the slices before it stay done, each whole, and
// the rest is left for the next start.
QCoro::Task<void> purgeOrphanChangelogsAtStart(std::shared_ptr<db::Database> database,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<CategorizedLogger> logger) {
    db::OrphanPurgeProgress progress;
    const int generation = purgeGeneration();
    try {
        if (database->isFile()) {
            auto yielding = scheduler->delay(std::chrono::milliseconds(0));
            co_await std::move(yielding);
            if (generation == purgeGeneration()) {
                purgeOrphanChangelogsOnWorker(*database, generation, logger);
            }
            co_return;
        }
        while (!progress.done) {
            auto yielding = scheduler->delay(std::chrono::milliseconds(0));
            co_await std::move(yielding);
            if (generation != purgeGeneration()) {
                co_return;
            }
            db::ProjectDeletion(*database).purgeOrphanChangelogSlice(progress,
                                                                     DiscoveryStartListener::kOrphanPurgeSlice);
        }
        if (progress.purged > 0) {
            logger->i(QStringLiteral("Purged orphan changelogs at startup"), Json{{"count", progress.purged}});
        }
    } catch (...) {
        logger->w(QStringLiteral("purgeOrphanChangelogs failed"), Json::object(),
                  LogError(std::current_exception(), currentStackTrace()));
    }
}

// Touches nothing of the listener: it may be gone before the start finishes.
QCoro::Task<void> runDiscoveryStart(DiscoveryStartListener::Services services, QString userId,
                                    std::shared_ptr<CategorizedLogger> logger) {
    ++discoveryStartsInFlight();
    // Counted down however the run ends.
    const auto finished = qScopeGuard([] { --discoveryStartsInFlight(); });
    logger->i(QStringLiteral("Starting LAN discovery"), Json{{"userId", userId}});
    try {
        auto fetching = services.projectIds->getOrFetch(userId);
        const QStringList projectIds = co_await std::move(fetching);
        logger->d(QStringLiteral("Loaded projects for discovery"), Json{{"projectIds", projectIds.size()}});
        auto pinning = settleGlobalPin(services, logger);
        co_await std::move(pinning);
        detach(purgeOrphanChangelogsAtStart(services.database, services.scheduler, logger),
               QStringLiteral("Orphan change-record purge"));
        auto starting = services.discovery->startDiscoveryWithProjects(projectIds, userId);
        co_await std::move(starting);
        logger->i(QStringLiteral("LAN discovery started"), Json{{"userId", userId}, {"projectIds", projectIds.size()}});
    } catch (...) {
        logger->e(QStringLiteral("Failed to start discovery"), Json::object(),
                  LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace

DiscoveryStartListener::DiscoveryStartListener(QObject* parent)
    : DiscoveryStartListener(registeredDiscoveryStartServices(), parent) {}

DiscoveryStartListener::DiscoveryStartListener(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_logger(AppLogger::discovery()) {
    if (!m_services.users) {
        return;
    }
    // Cancelled with this object, so no state arrives after it is gone.
    m_subscription = m_services.users->stream().listen([this](const UserState& state) { onUserState(state); });
    onUserState(m_services.users->state());
}

DiscoveryStartListener::~DiscoveryStartListener() = default;

int DiscoveryStartListener::startsInFlight() {
    return discoveryStartsInFlight();
}

void DiscoveryStartListener::stopPurges() {
    ++purgeGeneration();
}

void DiscoveryStartListener::onUserState(const UserState& state) {
    if (m_started || !state.isLoaded()) {
        return;
    }
    m_started = true;
    m_subscription.cancel();
    detach(runDiscoveryStart(m_services, state.user()->userId(), m_logger), QStringLiteral("DiscoveryStartListener"));
}

} // namespace tovrin
