#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/util/date_time.h"
#include "features/lan_discovery/presentation/state/discovery_state.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin {

class PinnedDeviceStorage;
class SyncPeerCountSubscriptions;

// Runs the pairing gate over the listed peers of the open project and writes the signatures that tell the
// peer watcher whether anything relevant changed since its last evaluation.
class SyncPeerEvaluator {
public:
    using Decisions = QMap<QString, SyncPairingGateDecision>;

    SyncPeerEvaluator(std::shared_ptr<PinnedDeviceStorage> pins, const SyncPeerCountSubscriptions* counts);

    // The peers of a searching state; none for any other state.
    static QList<Peer> peersFromState(const DiscoveryState& state);
    static std::optional<Peer> findPeerById(const QString& id, const DiscoveryState& state);
    // One decision per listed peer, by peer id.
    static Decisions buildDecisions(const std::optional<DateTime>& pinnedAt,
                                    const std::optional<QString>& localDeviceId, const DateTime& now,
                                    const std::optional<QString>& pinnedPeerId, const QList<Peer>& peers,
                                    const QString& projectId);
    // The peers whose decision allows a sync now, in list order.
    static QList<Peer> filterPinnedOnlinePeers(const Decisions& decisions, const QList<Peer>& peers);
    // The pinned peer, the eligible and the pairing-pending peers, by id.
    static QList<Peer> filterSyncRelevantPeers(const Decisions& decisions, const std::optional<QString>& pinnedPeerId,
                                               const QList<Peer>& peers);

    // Project, pin, local id, the counting inputs, the pinned peer's last sync and the relevant peers.
    QString buildSyncRelevantSignature(const Decisions& decisions, const std::optional<QString>& localDeviceId,
                                       const std::optional<QString>& pinnedPeerId, const QList<Peer>& relevant,
                                       const QString& projectId) const;
    // Every listed peer with its gate checks and reason.
    static QString buildGateRejectionSignature(const Decisions& decisions, const QList<Peer>& peers);
    // One readable line per listed peer: name, pseudonymous id, reason, failed checks and flags.
    static QStringList buildGateRejectionLogPayload(const Decisions& decisions, const QList<Peer>& peers);

private:
    std::shared_ptr<PinnedDeviceStorage> m_pins;
    const SyncPeerCountSubscriptions* m_counts;
};

} // namespace tovrin
