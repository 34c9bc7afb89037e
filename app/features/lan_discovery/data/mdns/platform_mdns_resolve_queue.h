#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class CategorizedLogger;
class Clock;
class MdnsInstanceRoster;
class PlatformMdnsBrowseSupervisor;
class ServiceLostDebounceManager;

// Resolves the services the platform browse found, through the supervisor's running browse: at most
// two requests outstanding, each holding its slot until answered or timed out, the rest queued; a
// bounded number of retries; no more asking, this session, for a service that never answers; bursts of
// re-resolves for whatever has no fresh record. Holds what one browse session learnt about services:
// the names browsed, the requests, and when each record was last parsed.
class PlatformMdnsResolveQueue {
public:
    static constexpr int kMaxResolvesInFlight = 2;
    static constexpr int kUnansweredLimit = 2;
    static constexpr int kMaxResolveRetries = 3;
    static constexpr std::array<std::chrono::seconds, 3> kResolveRetryDelays{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)};
    static constexpr std::array<std::chrono::seconds, 5> kBurstOffsets{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
        std::chrono::seconds(40)};
    static constexpr std::chrono::seconds kFreshTxtAge{45};

    // `browse`, `lostDebounce` (its TXT cache), `roster` and `ownDeviceId` are the back-end's and outlive
    // this object.
    PlatformMdnsResolveQueue(PlatformMdnsBrowseSupervisor& browse, const ServiceLostDebounceManager& lostDebounce,
                             const MdnsInstanceRoster& roster, const std::optional<QString>& ownDeviceId,
                             MdnsPlatformConfig config, std::shared_ptr<Scheduler> scheduler,
                             std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> logger);
    PlatformMdnsResolveQueue(const PlatformMdnsResolveQueue&) = delete;
    PlatformMdnsResolveQueue& operator=(const PlatformMdnsResolveQueue&) = delete;

    // The browse found the service: it is known this session (unless it is this device's own). False for
    // a collision-suffixed name already found this session, which is not resolved again.
    bool noteFound(const QString& rawName);
    // Asks for the service's record, or queues the request behind those in flight. Skipped while no
    // browse runs, in the deep-reset quiet window, for a service not known this session, one in flight
    // and one unanswered too often.
    void resolve(const QString& rawName);
    // The instance's record came: its slot is free and queued requests go out.
    void complete(const QString& normalizedName);
    // A resolve failed, by name or (without one) the oldest in flight.
    void handleFailure(const std::optional<QString>& serviceName);
    // Asks again later, after the next retry delay, while retries remain and the instance is held.
    void scheduleRetry(const QString& name);
    void forgetRetry(const QString& name);
    // Re-resolves what has no fresh record at each burst offset; a burst asked for while one is armed is
    // swallowed.
    void scheduleBurst(const QString& reason);
    // Re-resolves what has no fresh record now, then in a burst.
    void refreshStale(const QString& reason);

    // The instance's record was parsed now; whether that was less than kFreshTxtAge ago.
    void noteParsed(const QString& normalizedName);
    bool hasFreshRecord(const QString& normalizedName) const;
    std::optional<qint64> secondsSinceParsed(const QString& normalizedName) const;
    // Whether the instance is this device's own.
    bool isOwnName(const QString& normalizedName) const;
    // Known services (cached TXT first, then those browsed) that are not this device's and have no fresh
    // record.
    QStringList servicesNeedingResolution() const;

    // A new session: everything learnt in the last one goes.
    void resetSession();
    // The browse stopped: no more retries or bursts, and nothing counts as browsed.
    void endSession();
    // The deep reset: no request in flight, queued, retried or in a burst.
    void releaseRequests();

    // Per instance: whether anything is held about it, dropping all of it, the largest map held.
    bool holdsAnythingAbout(const QString& normalizedName) const;
    void forget(const QString& normalizedName);
    int largestInstanceMap() const;

    const QSet<QString>& browsedNames() const { return m_browsed; }
    QStringList inFlight() const;
    const QStringList& queued() const { return m_queue; }
    int unansweredCount(const QString& normalizedName) const { return m_unanswered.value(normalizedName); }

private:
    struct ResolveSlot {
        QString normalizedName;
        QString rawName;
        Timer timer;
    };

    void dispatch(const QString& rawName, const QString& normalizedName);
    void onSlotTimeout(const QString& normalizedName);
    void noteUnanswered(const QString& normalizedName);
    void onBurstTimer(std::chrono::seconds offset, const QString& reason);
    void cancelBurst();
    void cancelRetries();
    void clearQueue();
    bool isKnownThisSession(const QString& normalizedName) const;
    bool holdsSlot(const QString& normalizedName) const;
    DateTime utcNow() const;

    PlatformMdnsBrowseSupervisor& m_browse;
    const ServiceLostDebounceManager& m_lostDebounce;
    const MdnsInstanceRoster& m_roster;
    const std::optional<QString>& m_ownDeviceId;
    MdnsPlatformConfig m_config;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;

    QSet<QString> m_browsed;
    QSet<QString> m_suffixedResolved;
    std::list<ResolveSlot> m_slots;
    QStringList m_queue;
    QHash<QString, int> m_unanswered;
    QHash<QString, int> m_retryCounts;
    std::map<QString, Timer> m_retryTimers;
    std::vector<Timer> m_burstTimers;
    QHash<QString, DateTime> m_lastParsedAt;
};

} // namespace tovrin
