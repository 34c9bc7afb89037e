/*
 * Drops peers whose addresses share no /24 with this device, and restarts probing when the network
 * changes. onNetworkChanged evicts first, then lifts the probe backoffs and awaits a probe cycle,
 * so evicted peers are not probed. Eviction needs two passes: the first records a sighting, a
 * later one removes the peer if it is still off-subnet and silent. A single recheck timer supplies
 * the later pass, working from the last usable local addresses.
 */
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <QSet>

namespace tovrin {

namespace {

// The /24 prefix ("a.b.c") of a plain dotted IPv4 address: exactly four parts, each a whole number
// from 0 to 255. Anything else (IPv6, host names, junk) has none.
std::optional<QString> offSubnetPrefix(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    for (const QString& part : parts) {
        // At most three digits keeps toInt within 999, so the range check below cannot meet an
        // overflowed value.
        if (part.isEmpty() || part.size() > 3) {
            return std::nullopt;
        }
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
        }
        if (part.toInt() > 255) {
            return std::nullopt;
        }
    }
    return parts.mid(0, 3).join(QLatin1Char('.'));
}

// The distinct prefixes of the addresses, in first-seen order.
QStringList offSubnetPrefixes(const QStringList& addresses) {
    QStringList prefixes;
    for (const QString& address : addresses) {
        if (auto prefix = offSubnetPrefix(address); prefix && !prefixes.contains(*prefix)) {
            prefixes.append(*prefix);
        }
    }
    return prefixes;
}

Json offSubnetJsonList(const QStringList& values) {
    Json list = Json::array();
    for (const QString& value : values) {
        list.push_back(value);
    }
    return list;
}

} // namespace

QCoro::Task<int> PeerManagerServiceImpl::pruneExpiredPeers() {
    co_return m_pruneHandler->pruneExpiredPeers();
}

QCoro::Task<void> PeerManagerServiceImpl::onNetworkChanged(QStringList currentLocalIps, bool isNetworkSwitch) {
    runOffSubnetEviction(currentLocalIps);
    m_log->i(QStringLiteral("Network change — resuming peer reachability probing"),
             Json{{"peerCount", m_peers.size()}});
    m_reachability->resumeProbing();
    // Armed before the cycle starts, so that verdicts from this very cycle already fall under the
    // switch grace.
    if (isNetworkSwitch) {
        m_reachability->noteNetworkSwitch();
    }
    auto cycle = m_reachability->refreshNetworkQuality();
    co_await std::move(cycle);
}

void PeerManagerServiceImpl::runOffSubnetEviction(const QStringList& localIps) {
    const QStringList localSubnets = offSubnetPrefixes(localIps);
    if (localSubnets.isEmpty()) {
        // No usable local address says nothing about where the peers are.
        return;
    }
    // Stored before the stall check, because a deferred pass is rerun from the timer with these
    // addresses.
    m_currentLocalIps = localIps;

    if (m_saturationState->isStalledOrSettling()) {
        // Nobody's lastSeen can advance while the stack is blind, so silence proves nothing yet.
        m_log->i(QStringLiteral("Off-subnet eviction deferred — mDNS stalled, lastSeen cannot advance"),
                 Json{{"peerCount", m_peers.size()}});
        // Without this flag the timer callback would find no sightings and skip the deferred pass.
        m_offSubnetEvictionDeferred = true;
        scheduleOffSubnetRecheck(kOffSubnetStallRecheck);
        return;
    }
    m_offSubnetEvictionDeferred = false;

    const DateTime current = now();
    const auto grace = std::chrono::seconds(kOffSubnetGraceSeconds);
    int deferred = 0;
    QStringList toEvict;
    for (const Peer& peer : m_peers) {
        const QString id = peer.id.value();
        const QStringList peerSubnets = offSubnetPrefixes(peer.candidateIpAddresses);
        bool onLocalSubnet = false;
        for (const QString& subnet : peerSubnets) {
            onLocalSubnet = onLocalSubnet || localSubnets.contains(subnet);
        }
        // A peer without a usable IPv4 prefix cannot be judged and stays, as does one that is
        // syncing or was seen within the last 75 s.
        const bool offSubnet = !peerSubnets.isEmpty() && !onLocalSubnet && peer.status != PeerStatus::syncing &&
                               current.difference(peer.lastSeen) >= grace;
        if (!offSubnet) {
            // One pass in which the peer no longer qualifies voids its sighting, so a later one
            // starts a full grace again.
            m_offSubnetFirstSightings.remove(id);
            continue;
        }
        const auto sighting = m_offSubnetFirstSightings.constFind(id);
        if (sighting == m_offSubnetFirstSightings.cend()) {
            m_offSubnetFirstSightings.insert(id, current);
            ++deferred;
        } else if (current.difference(*sighting) >= grace) {
            // Collected and removed after the loop, since removal changes the table being
            // iterated.
            toEvict.append(id);
        } else {
            ++deferred;
        }
    }

    for (auto it = m_offSubnetFirstSightings.begin(); it != m_offSubnetFirstSightings.end();) {
        // Peers can leave the list by other ways; their sightings would otherwise linger and keep
        // the recheck timer doing work.
        it = m_peers.contains(it.key()) ? std::next(it) : m_offSubnetFirstSightings.erase(it);
    }

    if (deferred > 0) {
        scheduleOffSubnetRecheck(grace);
        m_log->i(QStringLiteral("Network change — off-subnet peers awaiting re-announce grace"),
                 Json{{"deferred", deferred},
                      {"graceSeconds", kOffSubnetGraceSeconds},
                      {"localSubnets", offSubnetJsonList(localSubnets)}});
    }
    if (!toEvict.isEmpty()) {
        m_log->i(QStringLiteral("Network change — evicting off-subnet peers after grace"),
                 Json{{"evicted", toEvict.size()}, {"localSubnets", offSubnetJsonList(localSubnets)}});
        for (const QString& id : toEvict) {
            m_offSubnetFirstSightings.remove(id);
            removePeerNow(id, QStringLiteral("off-subnet-evicted"));
        }
    }
}

void PeerManagerServiceImpl::scheduleOffSubnetRecheck(std::chrono::milliseconds delay) {
    // One recheck at a time: a second request keeps the pending delay, and the callback reads the
    // newest addresses anyway.
    if (m_offSubnetRecheckTimer) {
        return;
    }
    // The extra second puts the recheck past the grace: a sighting at 0 s is rechecked at about 76
    // s, when 76 >= 75 allows eviction.
    m_offSubnetRecheckTimer = m_scheduler->singleShot(delay + std::chrono::seconds(1), [this] {
        // This timer is the one running: keep its handle alive until the callback's work is done.
        std::optional<Timer> running = std::move(m_offSubnetRecheckTimer);
        // A moved-from optional still holds a value. Without the reset, the pass below could not
        // schedule the next recheck.
        m_offSubnetRecheckTimer.reset();
        if (m_offSubnetFirstSightings.isEmpty() && !m_offSubnetEvictionDeferred) {
            return;
        }
        runOffSubnetEviction(m_currentLocalIps);
    });
}

} // namespace tovrin
