/*
 * Keeps this device's mDNS announcement in step with its per-project changelog counts. start()
 * watches the counts, and bootstrapAndRefresh() holds the first refresh until the watched projects
 * have reported a count or a timeout passes; later count changes lead to throttled refreshes.
 * triggerRefresh() lets one cycle of a run go at a time and folds requests made meanwhile into one
 * follow-up. refreshAnnouncement() reads indexes and vector clocks from the datasource, publishes
 * them with the counts and then notifies the peers. stop() raises m_generation, by which suspended
 * coroutines recognise that their run is over.
 */
#include "features/changelog_sync/data/services/changelog_announcement_refresh_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_device_id_migration.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"

#include <algorithm>

namespace tovrin {

namespace {

// Follows the caller's order and skips ids without a count, whereas announcementIndexJson() walks
// the map in its own order.
Json announcementCountsJson(const QStringList& order, const ProjectCounts& counts) {
    Json object = Json::object();
    for (const auto& projectId : order) {
        if (const auto found = counts.constFind(projectId); found != counts.cend()) {
            object[projectId.toStdString()] = found.value();
        }
    }
    return object;
}

Json announcementProjectIdsJson(const QStringList& projectIds) {
    Json array = Json::array();
    for (const auto& projectId : projectIds) {
        array.push_back(projectId);
    }
    return array;
}

Json announcementIndexJson(const ProjectCounts& values) {
    Json object = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

} // namespace

// m_log reads m_deps, not the moved-from parameter, so m_deps has to be declared before m_log in
// the class.
ChangelogAnnouncementRefreshServiceImpl::ChangelogAnnouncementRefreshServiceImpl(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_log(m_deps.log ? m_deps.log : AppLogger::sync()) {}

ChangelogAnnouncementRefreshServiceImpl::~ChangelogAnnouncementRefreshServiceImpl() {
    // Wakes a bootstrap still waiting, which then finds this service gone.
    stop();
}

void ChangelogAnnouncementRefreshServiceImpl::start(const QStringList& projectIds) {
    stop();
    m_log->d(QStringLiteral("Starting changelog announcement refresh"),
             Json{{"projectIds", announcementProjectIdsJson(projectIds)}});
    // Set before the first subscription, so that counts arriving during the bootstrap are stored
    // without scheduling refreshes of their own.
    m_bootstrapping = true;
    for (const auto& projectId : projectIds) {
        if (m_watches.contains(projectId)) {
            continue;
        }
        // The signal exists before the listener does, so the first count to arrive finds something
        // to complete. A project id listed twice is watched once.
        m_firstCounts.emplace(projectId, Completer<void>());
        Watch watch;
        watch.query = m_deps.datasource->watchLogicalActionCount(projectId);
        // The watch's subscription belongs to this service, so its listener never outlives it.
        watch.subscription = watch.query->stream().listen(
            [this, projectId](const qint64& count) { onCountChanged(projectId, count); },
            [this, projectId](std::exception_ptr error) {
                m_log->w(QStringLiteral("Changelog count watch failed"), Json{{"projectId", projectId}},
                         LogError(error, currentStackTrace()));
            });
        m_watches.emplace(projectId, std::move(watch));
    }
    m_log->d(QStringLiteral("Awaiting initial counts before first announce"));
    // An empty list has no count to wait for: no completer is made, and bootstrapAndRefresh() goes
    // straight to the refresh.
    if (!projectIds.isEmpty()) {
        m_bootstrapReady.emplace();
        m_bootstrapTimeout = m_deps.scheduler->singleShot(kBootstrapTimeout, [this]() {
            if (m_bootstrapReady && !m_bootstrapReady->isCompleted()) {
                m_bootstrapReady->complete(false);
            }
        });
    }
    detach(bootstrapAndRefresh(static_cast<int>(projectIds.size()), m_generation),
           QStringLiteral("changelog announcement bootstrap"));
}

// Waits for m_bootstrapReady, which yields true once the first counts are in and false on timeout
// or stop(); a timeout or an error still leads to a refresh with the counts at hand. The weak
// pointer is taken before the first suspension and tested before m_generation, because after the
// wait the service, and with it that member, may no longer exist.
QCoro::Task<void> ChangelogAnnouncementRefreshServiceImpl::bootstrapAndRefresh(int projectCount, quint64 generation) {
    const std::weak_ptr<bool> alive = m_alive;
    if (m_bootstrapReady) {
        try {
            auto ready = m_bootstrapReady->future();
            const bool allArrived = co_await std::move(ready);
            if (alive.expired() || generation != m_generation) {
                co_return;
            }
            if (allArrived) {
                m_log->d(QStringLiteral("Initial counts received for all projects, refreshing"),
                         Json{{"projectIds", projectCount}});
            } else {
                m_log->w(
                    QStringLiteral("Bootstrap timed out before all counts arrived \u2014 refreshing with partial data"),
                    Json{{"projectIds", projectCount}, {"receivedCount", static_cast<qint64>(m_counts.size())}});
            }
        } catch (...) {
            if (alive.expired() || generation != m_generation) {
                co_return;
            }
            m_log->w(QStringLiteral("Bootstrap failed, refreshing anyway"), Json::object(),
                     LogError(std::current_exception(), currentStackTrace()));
        }
        // With the completer gone, a project whose first count comes after the timeout no longer
        // affects the bootstrap; its count takes the normal throttled path.
        m_bootstrapTimeout.cancel();
        m_bootstrapReady.reset();
    }
    m_bootstrapping = false;
    triggerRefresh();
}

// Stores the newest count even when it went down: 120 followed by 45 logs a delta of -75 and 45 is
// what gets announced. The first count of a project also completes its signal, which may end the
// bootstrap; later ones find the signal completed and skip that step.
void ChangelogAnnouncementRefreshServiceImpl::onCountChanged(const QString& projectId, qint64 count) {
    if (const auto previous = m_counts.constFind(projectId); previous != m_counts.cend() && count < previous.value()) {
        m_log->w(QStringLiteral("Changelog count decreased \u2014 possible DB reset or reindex"),
                 Json{{"projectId", projectId},
                      {"previousCount", previous.value()},
                      {"newCount", count},
                      {"delta", count - previous.value()}});
    }
    if (!m_counts.contains(projectId)) {
        m_countOrder.append(projectId);
    }
    m_counts.insert(projectId, count);
    if (const auto first = m_firstCounts.find(projectId);
        first != m_firstCounts.end() && !first->second.isCompleted()) {
        first->second.complete();
        completeBootstrapWhenAllCounted();
    }
    if (!m_bootstrapping) {
        scheduleRefreshRespectingThrottle();
    }
}

void ChangelogAnnouncementRefreshServiceImpl::completeBootstrapWhenAllCounted() {
    if (!m_bootstrapReady || m_bootstrapReady->isCompleted()) {
        return;
    }
    // True for an empty map as well, so removing the last project that was awaited ends the
    // bootstrap.
    const bool all = std::all_of(m_firstCounts.cbegin(), m_firstCounts.cend(),
                                 [](const auto& entry) { return entry.second.isCompleted(); });
    if (all) {
        m_bootstrapReady->complete(true);
    }
}

// The interval is measured from the start of the last refresh, not from its end. If it were 10 s
// and the last refresh began 4 s ago, the next one would be set for 6 s from now. Without an
// earlier refresh, elapsed keeps its initial value and the refresh starts at once.
void ChangelogAnnouncementRefreshServiceImpl::scheduleRefreshRespectingThrottle() {
    std::chrono::milliseconds elapsed = kMinRefreshInterval;
    if (m_lastRefreshStart) {
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deps.wallClock->now().difference(*m_lastRefreshStart));
    }
    if (elapsed < kMinRefreshInterval) {
        scheduleRefreshIn(kMinRefreshInterval - elapsed);
    } else {
        triggerRefresh();
    }
}

// The timer calls triggerRefresh() directly, so the delay given here is the whole wait and the
// throttle is not consulted again.
void ChangelogAnnouncementRefreshServiceImpl::scheduleRefreshIn(std::chrono::milliseconds delay) {
    // A new schedule replaces the pending one.
    m_scheduledRefresh = m_deps.scheduler->singleShot(delay, [this]() { triggerRefresh(); });
}

void ChangelogAnnouncementRefreshServiceImpl::triggerRefresh() {
    // A refresh starting now takes the current counts, so the timer's refresh would be redundant.
    m_scheduledRefresh.cancel();
    if (m_refreshing) {
        // However many requests arrive during a cycle, they leave one flag and so lead to one
        // follow-up.
        m_refreshPending = true;
        return;
    }
    // Both members are set before the coroutine is created, since it runs at once up to its first
    // suspension and may reach code that reads them.
    m_refreshing = true;
    m_lastRefreshStart = m_deps.wallClock->now();
    detach(runRefreshCycle(m_generation), QStringLiteral("changelog announcement refresh"));
}

// Wraps one refresh so that m_refreshing is released after a failure too; otherwise later triggers
// would just set the pending flag and no cycle would start.
QCoro::Task<void> ChangelogAnnouncementRefreshServiceImpl::runRefreshCycle(quint64 generation) {
    const std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        auto refreshing = refreshAnnouncement(generation);
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    // stop() has already reset the flags, and a newer run may have set them again for its own
    // cycle, so an outdated cycle must leave them alone.
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    m_refreshing = false;
    if (m_refreshPending) {
        m_refreshPending = false;
        // Goes through the throttle rather than starting directly, so steady count changes cannot
        // chain refreshes back to back.
        scheduleRefreshRespectingThrottle();
    }
    if (failure) {
        // Logged here rather than left unhandled: the next count change refreshes again.
        m_log->e(QStringLiteral("Changelog announcement refresh failed"), Json::object(),
                 LogError(failure, currentStackTrace()));
    }
}

QCoro::Task<void> ChangelogAnnouncementRefreshServiceImpl::refreshAnnouncement(quint64 generation) {
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<LocalDeviceInfo> info = m_deps.discovery->currentAnnouncement();
    if (!info) {
        // The counter goes back to zero when device info turns up or stop() runs. Once the limit
        // is reached no further retry timer is set, but a later count change still comes through
        // here and tries again.
        if (m_deviceInfoRetries < kMaxDeviceInfoRetries) {
            ++m_deviceInfoRetries;
            m_log->d(QStringLiteral("Device info not ready, will retry"),
                     Json{{"attempt", m_deviceInfoRetries}, {"maxRetries", kMaxDeviceInfoRetries}});
            scheduleRefreshIn(kDeviceInfoRetryDelay);
        } else {
            m_log->w(QStringLiteral("Device info unavailable after 5 retries, giving up"));
        }
        co_return;
    }
    m_deviceInfoRetries = 0;
    // Copies, because counts can change while the reads below are suspended. The queries, the
    // published values and the log then describe one moment, and a count arriving meanwhile
    // requests a refresh of its own. After a bootstrap timeout, projects without a count are
    // absent from all of them.
    const ProjectCounts counts = m_counts;
    const QStringList countOrder = m_countOrder;
    const QStringList projects = counts.keys();

    const std::optional<QString> changeDeviceId = changelogDeviceId();
    const std::optional<QString> legacyId = ChangelogDeviceIdMigration::getLegacyDeviceId(*m_deps.preferences);
    const QString ownId = changeDeviceId.value_or(info->deviceId());

    ProjectCounts localMax;
    {
        auto reading = m_deps.datasource->getLocalMaxIndexPerProject(ownId, projects);
        const auto own = co_await std::move(reading);
        for (const auto& [projectId, index] : own) {
            localMax.insert(projectId, index);
        }
    }
    if (legacyId && *legacyId != ownId) {
        // Records written before the per-device id still carry the legacy one; announce the larger.
        auto reading = m_deps.datasource->getLocalMaxIndexPerProject(*legacyId, projects);
        const auto legacy = co_await std::move(reading);
        for (const auto& [projectId, index] : legacy) {
            // Own index 40 and legacy index 55 give 55; a project recorded under the legacy id
            // alone starts from 0, so a legacy index of 3 gives 3.
            localMax.insert(projectId, std::max(localMax.value(projectId, 0), index));
        }
    }
    ProjectVectorClocks vclock;
    {
        auto reading = m_deps.datasource->readLocalMaxIndexVclockPerProject(projects);
        const auto perProject = co_await std::move(reading);
        for (const auto& [projectId, clock] : perProject) {
            QMap<QString, qint64> origins;
            for (const auto& [origin, index] : clock) {
                origins.insert(origin, index);
            }
            vclock.insert(projectId, origins);
        }
    }
    // Values read for a run that has ended must not become m_lastPublished or reach the provider
    // and the announcement.
    if (alive.expired() || generation != m_generation) {
        co_return;
    }

    // The change time moves when counts or own indexes differ from the last published ones; a
    // difference in the vector clocks alone keeps the old time. stop() does not clear
    // m_lastPublished, so a restart that finds the same numbers keeps the time as well.
    const bool changed = !m_lastPublished || counts != m_lastPublished->counts || localMax != m_lastPublished->localMax;
    const qint64 lastChangeAt =
        (changed || !m_lastPublished) ? m_deps.clock->now().millisecondsSinceEpoch() : m_lastPublished->lastChangeAt;
    m_lastPublished = Published{counts, localMax, lastChangeAt};

    const std::optional<ProjectCounts> localMaxOrAbsent =
        localMax.isEmpty() ? std::nullopt : std::optional<ProjectCounts>(localMax);
    const std::optional<ProjectVectorClocks> vclockOrAbsent =
        vclock.isEmpty() ? std::nullopt : std::optional<ProjectVectorClocks>(vclock);
    // The provider receives the same metadata as the announcement, except that empty counts are
    // passed on here and left out of the changes below.
    m_deps.deviceInfo->setChangelogMetadata(counts, changeDeviceId, legacyId, lastChangeAt, localMaxOrAbsent,
                                            vclockOrAbsent);

    // An absent value (an empty map, an unknown id) keeps what the announcement has.
    LocalDeviceInfo::Changes changes;
    if (!counts.isEmpty()) {
        changes.changelogCounts = counts;
    }
    changes.lastChangeAt = lastChangeAt;
    changes.localMaxIndex = localMaxOrAbsent;
    changes.localMaxIndexVclock = vclockOrAbsent;
    changes.changelogDeviceId = changeDeviceId;
    changes.changelogDeviceIdLegacy = legacyId;
    const LocalDeviceInfo updated = info->copyWith(std::move(changes));

    Json logged{{"changelogCounts", announcementCountsJson(countOrder, counts)}, {"lastChangeAtEpochMs", lastChangeAt}};
    if (!localMax.isEmpty()) {
        logged["localMaxIndex"] = announcementIndexJson(localMax);
    }
    m_log->i(QStringLiteral("Refreshing mDNS announcement with changelog metadata"), logged);

    auto updating = m_deps.discovery->updateAnnouncement(updated);
    const auto result = co_await std::move(updating);
    // The generation is not compared here: the update has already been made, so peers are notified
    // even if stop() ran during the wait. The lifetime still matters, because m_log and m_deps are
    // used next.
    if (alive.expired()) {
        co_return;
    }
    if (result.isLeft()) {
        m_log->e(QStringLiteral("Failed to refresh mDNS announcement"), Json{{"error", result.left().errorMessage()}});
        co_return;
    }
    m_log->d(QStringLiteral("mDNS announcement refreshed successfully"));
    // Reached after a successful update, and detached so that the refresh cycle ends without
    // waiting for the peers.
    detach(m_deps.discovery->notifyPeersOfMetadataUpdate(), QStringLiteral("changelog count push"));
}

std::optional<QString> ChangelogAnnouncementRefreshServiceImpl::changelogDeviceId() const {
    try {
        QString id = m_deps.context->deviceId();
        // An empty id is treated like a failed lookup, so it is not announced as a change-record
        // id.
        if (!id.isEmpty()) {
            return id;
        }
    } catch (...) {
        // Falls back to the announcement's id for the index query and sends no change-record id.
    }
    return std::nullopt;
}

void ChangelogAnnouncementRefreshServiceImpl::stop() {
    if (!m_watches.empty()) {
        m_log->d(QStringLiteral("Stopping changelog announcement refresh"));
    }
    // Raised before the completer is completed below, so a bootstrap resumed by that completion
    // sees a different generation and returns without refreshing.
    ++m_generation;
    m_scheduledRefresh.cancel();
    m_bootstrapTimeout.cancel();
    if (m_bootstrapReady && !m_bootstrapReady->isCompleted()) {
        m_bootstrapReady->complete(false);
    }
    m_bootstrapReady.reset();
    m_deviceInfoRetries = 0;
    m_lastRefreshStart.reset();
    // A cycle may still be suspended at this point. Clearing the flag lets the next run start its
    // own cycle, while the old one ends at its generation check.
    m_refreshing = false;
    m_refreshPending = false;
    m_watches.clear();
    m_counts.clear();
    m_countOrder.clear();
    m_firstCounts.clear();
    m_bootstrapping = false;
}

// Forgets the project's signal, count and watch, in whatever state they are; an unknown id returns
// quietly. No refresh is requested here for the removal itself, so the project drops out of the
// counts gathered by the next refresh.
void ChangelogAnnouncementRefreshServiceImpl::removeProject(const QString& projectId) {
    const auto watch = m_watches.find(projectId);
    const bool hadSubscription = watch != m_watches.end();
    const bool hadCount = m_counts.contains(projectId);
    m_firstCounts.erase(projectId);
    m_counts.remove(projectId);
    m_countOrder.removeAll(projectId);
    if (!hadSubscription && !hadCount) {
        return;
    }
    m_log->i(QStringLiteral("[MDNS_HYGIENE] Removing project from changelog announcement watcher"),
             Json{{"projectId", projectId}, {"hadSubscription", hadSubscription}, {"hadCount", hadCount}});
    if (hadSubscription) {
        m_watches.erase(watch);
    }
    // A project without a first-count signal no longer holds the bootstrap back.
    completeBootstrapWhenAllCounted();
}

std::shared_ptr<ChangelogAnnouncementRefreshService>
createChangelogAnnouncementRefreshService(ChangelogAnnouncementRefreshServiceImpl::Dependencies dependencies) {
    return std::make_shared<ChangelogAnnouncementRefreshServiceImpl>(std::move(dependencies));
}

} // namespace tovrin
