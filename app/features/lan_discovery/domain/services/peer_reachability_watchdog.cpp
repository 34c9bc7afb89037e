/*
 * Looks for paired or failing peers that have been silent too long and, if there are some, asks
 * the repository to rediscover. Each pass of m_check runs check, which reads the current peers,
 * collects the ids that isSilentlyLost picks and then consults m_lastForced, the only state kept
 * between passes. One forced run serves all the stale peers found in that pass.
 */
#include "features/lan_discovery/domain/services/peer_reachability_watchdog.h"

#include "core/domain/entities/peer.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/stack_trace.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

PeerReachabilityWatchdog::PeerReachabilityWatchdog(std::shared_ptr<DiscoveryRepository> repository,
                                                   std::shared_ptr<Scheduler> scheduler,
                                                   std::shared_ptr<WallClock> wallClock,
                                                   std::shared_ptr<TaggedLogger> log)
    : m_repository(std::move(repository)), m_wallClock(std::move(wallClock)),
      m_log(log ? std::move(log) : AppLogger::tag(QLatin1String(kTag))),
      m_check(std::move(scheduler), kInterval, QStringLiteral("peer reachability watchdog"),
              [this] { return check(); }) {}

void PeerReachabilityWatchdog::start() {
    m_check.start(false);
    m_log->i(QStringLiteral("Peer reachability watchdog started"),
             Json{{"intervalSeconds", static_cast<qint64>(kInterval.count())},
                  {"staleThresholdSeconds", static_cast<qint64>(kStaleThreshold.count())}});
}

QCoro::Task<void> PeerReachabilityWatchdog::checkOnce() {
    return m_check.runOnce();
}

// The comparison is strict: a peer silent for exactly 150 s is not yet lost. One last seen at the
// moment of a check passes the checks at 45, 90 and 135 s and is caught at 180 s.
bool PeerReachabilityWatchdog::isSilentlyLost(const Peer& peer, const DateTime& now) const {
    // Only peers the registry still counts as paired (or failing) matter: an online peer that went quiet
    // is aged out by the registry itself.
    if (peer.status != PeerStatus::paired && peer.status != PeerStatus::error) {
        return false;
    }
    return now.difference(peer.lastSeen) > kStaleThreshold;
}

QCoro::Task<void> PeerReachabilityWatchdog::check() {
    if (!m_repository->isDiscoveryStarted()) {
        co_return;
    }
    // These copies keep the logger and the repository alive across the await below, even if this
    // object goes away meanwhile.
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<DiscoveryRepository> repository = m_repository;
    try {
        const DateTime now = m_wallClock->now();
        Json staleIds = Json::array();
        const QList<Peer> peers = repository->currentPeers();
        for (const Peer& peer : peers) {
            if (isSilentlyLost(peer, now)) {
                staleIds.push_back(peer.id.value());
            }
        }
        if (staleIds.empty()) {
            co_return;
        }
        const auto staleCount = static_cast<qint64>(staleIds.size());
        // The first stale finding has no earlier run to wait for. After a run at 0 s, the checks
        // from 45 to 270 s stop here and the one at 315 s may force again.
        if (m_lastForced && now.difference(*m_lastForced) < kForceCooldown) {
            log->d(QStringLiteral("Stale paired peer(s) present but within force cooldown — skipping"),
                   Json{{"staleCount", staleCount}});
            co_return;
        }
        // Set before the await, so a run that throws still uses up the cooldown and a failing
        // rediscovery is not retried at every check.
        m_lastForced = now;
        log->w(QStringLiteral("Paired peer(s) silently unreachable — forcing rediscovery"),
               Json{{"staleCount", staleCount},
                    {"peerIds", staleIds},
                    {"staleThresholdSeconds", static_cast<qint64>(kStaleThreshold.count())}});
        auto forcing = repository->forceRediscovery();
        co_await std::move(forcing);
    } catch (...) {
        log->e(QStringLiteral("Peer reachability watchdog check failed"), Json::object(),
               LogError(std::current_exception(), currentStackTrace()));
    }
}

} // namespace tovrin
