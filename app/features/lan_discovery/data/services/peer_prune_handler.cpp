/*
 * Ages the listed peers by lastSeen, storing quiet ones as offline and removing those silent for
 * longer. A pass first collects its candidates, then changes the shared table, then notifies once
 * if anything changed. While mDNS is stalled or settling, a pass changes no peer.
 */
#include "features/lan_discovery/data/services/peer_prune_handler.h"

#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <QList>

#include <chrono>

namespace tovrin {

namespace {

// Whole seconds from `since` to `now`, rounded toward zero.
qint64 pruneAgeSeconds(const DateTime& since, const DateTime& now) {
    return std::chrono::duration_cast<std::chrono::seconds>(now.difference(since)).count();
}

} // namespace

PeerPruneHandler::PeerPruneHandler(PeerTable& peers, std::function<void()> notifyChanged, std::function<DateTime()> now,
                                   std::shared_ptr<MdnsSaturationState> saturationState,
                                   std::shared_ptr<CategorizedLogger> log)
    : m_peers(peers), m_notifyChanged(std::move(notifyChanged)), m_now(std::move(now)),
      m_saturationState(std::move(saturationState)), m_log(std::move(log)) {}

// The result counts removals only; peers marked offline trigger the notification but are not in
// it.
int PeerPruneHandler::pruneExpiredPeers() {
    const DateTime current = m_now();
    // While the stack is blind nobody's lastSeen can advance: ageing now would drop peers for our silence.
    if (m_saturationState->isStalledOrSettling()) {
        // The first skipped pass logs at once, later ones only after the interval has passed.
        if (!m_lastSkipLog || current.difference(*m_lastSkipLog) >= std::chrono::seconds(kSkipLogIntervalSeconds)) {
            m_log->i(QStringLiteral("Peer prune skipped — mDNS stalled, lastSeen cannot advance"),
                     Json{{"peerCount", m_peers.size()}, {"settleSeconds", kSettleSeconds}});
            m_lastSkipLog = current;
        }
        return 0;
    }
    // Lets the next stall log immediately, however recent the last skip line was.
    m_lastSkipLog.reset();

    struct Aged {
        QString id;
        QString name;
        qint64 ageSeconds = 0;
    };
    // Changes wait in these lists because putting or removing peers inside the loop would alter
    // the table being iterated.
    QList<Aged> toRemove;
    QList<Aged> toMarkOffline;
    for (const Peer& peer : m_peers) {
        // A syncing peer is left alone whatever its age.
        if (peer.status == PeerStatus::syncing) {
            continue;
        }
        const qint64 age = pruneAgeSeconds(peer.lastSeen, current);
        // Tested first, so a peer past both thresholds is removed without being marked offline.
        // Ages are whole seconds, so a fraction beyond the threshold does not count yet.
        if (age > kRemoveThresholdSeconds) {
            toRemove.append({peer.id.value(), peer.peerName, age});
        } else if (age > kOfflineThresholdSeconds &&
                   (peer.status == PeerStatus::online || peer.status == PeerStatus::error)) {
            toMarkOffline.append({peer.id.value(), peer.peerName, age});
        }
    }

    int markedOffline = 0;
    for (const Aged& aged : toMarkOffline) {
        const Peer* stored = m_peers.find(aged.id);
        if (!stored) {
            continue;
        }
        m_peers.put(stored->copyWith({.status = PeerStatus::offline}));
        ++markedOffline;
        m_log->w(QStringLiteral("Peer marked OFFLINE (no mDNS signal beyond threshold)"),
                 Json{{"peerId", aged.id},
                      {"peerName", aged.name},
                      {"status", "offline"},
                      {"lastSeenAgoSec", aged.ageSeconds},
                      {"thresholdSec", kOfflineThresholdSeconds}});
    }

    int removed = 0;
    for (const Aged& aged : toRemove) {
        const Peer* stored = m_peers.find(aged.id);
        // Read before the removal, while the stored peer still exists; -1 is logged when it is
        // already gone.
        const qint64 ageSeconds = stored ? pruneAgeSeconds(stored->lastSeen, current) : -1;
        if (m_peers.remove(aged.id)) {
            ++removed;
        }
        m_log->w(QStringLiteral("Peer REMOVED from registry (stale beyond threshold)"),
                 Json{{"peerId", aged.id},
                      {"peerName", aged.name},
                      {"lastSeenAgoSec", ageSeconds},
                      {"thresholdSec", kRemoveThresholdSeconds}});
    }

    // Comes after both loops, so the callback runs once, with the table in its final state.
    if (removed > 0 || markedOffline > 0) {
        m_notifyChanged();
    }
    return removed;
}

} // namespace tovrin
