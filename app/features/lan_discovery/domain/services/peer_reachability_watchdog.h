#pragma once

#include "core/util/date_time.h"
#include "core/util/periodic_check.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class DiscoveryRepository;
class TaggedLogger;
class WallClock;
struct Peer;

// Forces a soft restart of discovery when paired peers have gone quiet without being lost: every 45 s
// it looks for paired (or error) peers not seen for more than 150 s, and forces rediscovery at most
// once every 300 s, counted from its own decision whatever the run then did.
class PeerReachabilityWatchdog {
public:
    static constexpr std::chrono::seconds kInterval{45};
    static constexpr std::chrono::seconds kStaleThreshold{150};
    static constexpr std::chrono::seconds kForceCooldown{300};
    static constexpr const char* kTag = "PeerReachabilityWatchdog";

    PeerReachabilityWatchdog(std::shared_ptr<DiscoveryRepository> repository, std::shared_ptr<Scheduler> scheduler,
                             std::shared_ptr<WallClock> wallClock, std::shared_ptr<TaggedLogger> log = nullptr);

    // Checks every 45 s, the first after 45 s; a second start replaces the first timer.
    void start();
    // One check; does nothing while one runs or while discovery is not started. Failures are logged,
    // never thrown.
    QCoro::Task<void> checkOnce();

private:
    QCoro::Task<void> check();
    bool isSilentlyLost(const Peer& peer, const DateTime& now) const;

    std::shared_ptr<DiscoveryRepository> m_repository;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
    std::optional<DateTime> m_lastForced;
    PeriodicCheck m_check;
};

} // namespace tovrin
