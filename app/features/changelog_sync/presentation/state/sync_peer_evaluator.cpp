/*
 * Judges which discovered peers matter for syncing a project and writes that judgement as compact
 * texts for comparing and logging. buildDecisions runs the pairing gate for each peer, and the
 * filters and text builders look the result up by peer id, so they need decisions made from the
 * same peers; a peer without one counts as not allowed. The relevance signature also takes in the
 * database counts, through a pointer that may be null. Peers are ordered by id, so a mere change
 * in discovery order does not change the texts.
 */
#include "features/changelog_sync/presentation/state/sync_peer_evaluator.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/presentation/state/sync_peer_count_subscriptions.h"

#include <algorithm>

namespace tovrin {

namespace {

QString evaluatorFlag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Sorts its own copy and leaves the caller's list untouched. Peers with equal ids keep their
// relative order, which keeps the result repeatable.
QList<Peer> evaluatorSortedById(QList<Peer> peers) {
    std::stable_sort(peers.begin(), peers.end(),
                     [](const Peer& a, const Peer& b) { return a.id.value() < b.id.value(); });
    return peers;
}

} // namespace

// counts is not owned and must outlive this object; null is accepted and read as no counts. pins
// is used without a null test as soon as a pinned peer is given.
SyncPeerEvaluator::SyncPeerEvaluator(std::shared_ptr<PinnedDeviceStorage> pins,
                                     const SyncPeerCountSubscriptions* counts)
    : m_pins(std::move(pins)), m_counts(counts) {}

// Peers are taken only from a searching state; any other state yields an empty list, and
// findPeerById then finds nothing.
QList<Peer> SyncPeerEvaluator::peersFromState(const DiscoveryState& state) {
    return state.isSearching() ? state.peers() : QList<Peer>();
}

// Returns a copy of the first match, so the result stays valid after the discovery state is
// replaced.
std::optional<Peer> SyncPeerEvaluator::findPeerById(const QString& id, const DiscoveryState& state) {
    const QList<Peer> peers = peersFromState(state);
    for (const Peer& peer : peers) {
        if (peer.id.value() == id) {
            return peer;
        }
    }
    return std::nullopt;
}

// All peers are judged against the same now, so differences between their decisions cannot come
// from time passing during the loop.
SyncPeerEvaluator::Decisions SyncPeerEvaluator::buildDecisions(const std::optional<DateTime>& pinnedAt,
                                                               const std::optional<QString>& localDeviceId,
                                                               const DateTime& now,
                                                               const std::optional<QString>& pinnedPeerId,
                                                               const QList<Peer>& peers, const QString& projectId) {
    Decisions decisions;
    for (const Peer& peer : peers) {
        decisions.insert(peer.id.value(), SyncPairingGateEvaluator::evaluateForProject(pinnedAt, localDeviceId, now,
                                                                                       pinnedPeerId, peer, projectId));
    }
    return decisions;
}

// Keeps the order of the given list, unlike filterSyncRelevantPeers, which sorts by id.
QList<Peer> SyncPeerEvaluator::filterPinnedOnlinePeers(const Decisions& decisions, const QList<Peer>& peers) {
    QList<Peer> eligible;
    for (const Peer& peer : peers) {
        const auto decision = decisions.constFind(peer.id.value());
        if (decision != decisions.constEnd() && decision->syncNowAllowed) {
            eligible.append(peer);
        }
    }
    return eligible;
}

QList<Peer> SyncPeerEvaluator::filterSyncRelevantPeers(const Decisions& decisions,
                                                       const std::optional<QString>& pinnedPeerId,
                                                       const QList<Peer>& peers) {
    QList<Peer> relevant;
    for (const Peer& peer : peers) {
        const auto decision = decisions.constFind(peer.id.value());
        const bool known = decision != decisions.constEnd();
        // The pinned peer stays in even when its decision is missing or negative. With A pinned
        // but not allowed, B pending and C neither, the result is A and B.
        if ((pinnedPeerId && peer.id.value() == *pinnedPeerId) || (known && decision->syncNowAllowed) ||
            (known && decision->pairingPending)) {
            relevant.append(peer);
        }
    }
    return evaluatorSortedById(std::move(relevant));
}

// Builds a text that changes when something relevant to syncing changes. It does not sort by
// itself, so relevant should come from filterSyncRelevantPeers, or a new order alone would alter
// the text.
QString SyncPeerEvaluator::buildSyncRelevantSignature(const Decisions& decisions,
                                                      const std::optional<QString>& localDeviceId,
                                                      const std::optional<QString>& pinnedPeerId,
                                                      const QList<Peer>& relevant, const QString& projectId) const {
    // Stays -1 without a pinned peer or a recorded sync, which keeps both cases apart from a real
    // time.
    qint64 peerLastSyncedMs = -1;
    if (pinnedPeerId) {
        if (const std::optional<DateTime> synced = m_pins->getPeerLastSyncedAt(projectId, *pinnedPeerId)) {
            peerLastSyncedMs = synced->millisecondsSinceEpoch();
        }
    }
    QStringList peerParts;
    for (const Peer& peer : relevant) {
        const auto decision = decisions.constFind(peer.id.value());
        const bool allowed = decision != decisions.constEnd() && decision->syncNowAllowed;
        const bool pending = decision != decisions.constEnd() && decision->pairingPending;
        const auto projectEntry = [&](const std::optional<ProjectCounts>& map) -> QString {
            // Counts of a peer that may not sync are masked as -1, so their changes leave the
            // signature alone. For an allowed peer, -1 means no entry for this project, while a
            // real 0 is written as 0.
            if (!allowed || !map || !map->contains(projectId)) {
                return QStringLiteral("-1");
            }
            return QString::number(map->value(projectId));
        };
        const QString lastChange =
            allowed && peer.lastChangeAt ? QString::number(*peer.lastChangeAt) : QStringLiteral("-1");
        // An allowed online peer with 5 records, highest index 40 and last change 1700 gives
        // "peerA:1:1:0:dev1:5:40:1700:chgA", where dev1 is the device it has pinned and chgA its
        // change-record id.
        peerParts.append(QStringList{peer.id.value(), evaluatorFlag(isOnlineLike(peer.status)), evaluatorFlag(allowed),
                                     evaluatorFlag(pending), peer.remotePinnedDeviceId.value_or(QString()),
                                     projectEntry(peer.changelogCounts), projectEntry(peer.localMaxIndex), lastChange,
                                     peer.changelogDeviceId.value_or(QString())}
                             .join(QLatin1Char(':')));
    }
    const std::optional<qint64> dbCount = m_counts ? m_counts->dbUnsyncedCount() : std::nullopt;
    const std::optional<qint64> total = m_counts ? m_counts->localTotal() : std::nullopt;
    // An absent unsynced count is written as 0, and the flag after it tells the cases apart: "0~1"
    // is a count read as 0, "0~0" one not read yet. The whole begins like
    // "p1~peerA~dev1~3~1~40~1~12~-1~", followed by the peers.
    return QStringList{projectId,
                       pinnedPeerId.value_or(QString()),
                       localDeviceId.value_or(QString()),
                       QString::number(dbCount.value_or(0)),
                       evaluatorFlag(m_counts && m_counts->dbUnsyncedFresh()),
                       QString::number(m_counts ? m_counts->maxReceivedFromPeer() : 0),
                       evaluatorFlag(m_counts && m_counts->maxReceivedFresh()),
                       QString::number(total.value_or(0)),
                       QString::number(peerLastSyncedMs),
                       peerParts.join(QLatin1Char('|'))}
        .join(QLatin1Char('~'));
}

// Condenses the gate results of all given peers, so that equal texts mean the same outcome for the
// same peers. It sorts by itself and accepts them in any order.
QString SyncPeerEvaluator::buildGateRejectionSignature(const Decisions& decisions, const QList<Peer>& peers) {
    QStringList parts;
    const QList<Peer> sorted = evaluatorSortedById(peers);
    for (const Peer& peer : sorted) {
        const auto found = decisions.constFind(peer.id.value());
        const bool known = found != decisions.constEnd();
        const SyncPairingGateDecision decision = known ? *found : SyncPairingGateDecision{};
        // Masks each flag with known, so a peer without a decision does not depend on the defaults
        // of an empty one; it reads "peerB:0:0:0:0:0:0:0:0:unknown".
        const auto flag = [known](bool value) { return evaluatorFlag(known && value); };
        parts.append(QStringList{peer.id.value(), flag(decision.hasProject), flag(decision.isOnline),
                                 flag(decision.pairedIdPresent), flag(decision.pinnedPeerMatch),
                                 flag(decision.localDeviceIdPresent), flag(decision.remotePinnedMatch),
                                 flag(decision.softMutualAllowed), flag(decision.pairingPending),
                                 known ? syncPairingGateReasonName(decision.reason) : QStringLiteral("unknown")}
                         .join(QLatin1Char(':')));
    }
    return parts.join(QLatin1Char('|'));
}

// Gives one readable line per peer, in the same id order as buildGateRejectionSignature.
QStringList SyncPeerEvaluator::buildGateRejectionLogPayload(const Decisions& decisions, const QList<Peer>& peers) {
    QStringList lines;
    const QList<Peer> sorted = evaluatorSortedById(peers);
    for (const Peer& peer : sorted) {
        const auto found = decisions.constFind(peer.id.value());
        const bool known = found != decisions.constEnd();
        QStringList failed;
        const auto check = [&](bool passed, const char* name) {
            // A peer without a decision fails all six checks, so its line lists every name along
            // with the reason "unknown".
            if (!known || !passed) {
                failed.append(QLatin1String(name));
            }
        };
        const SyncPairingGateDecision decision = known ? *found : SyncPairingGateDecision{};
        check(decision.hasProject, "hasProject");
        check(decision.isOnline, "isOnline");
        // The logged names are not always the field names: pairedIdPresent appears as
        // pairedIdNotNull and pinnedPeerMatch as idMatchesPaired. Searches through logs have to
        // use these texts.
        check(decision.pairedIdPresent, "pairedIdNotNull");
        check(decision.pinnedPeerMatch, "idMatchesPaired");
        check(decision.localDeviceIdPresent, "localDeviceIdNotNull");
        check(decision.remotePinnedMatch, "remotePinnedMatch");
        // Notes that are not failures are kept apart from the failed checks, so a soft mutual
        // match or a pending pairing does not read as a rejected condition.
        QStringList flags;
        if (known && decision.softMutualAllowed) {
            flags.append(QStringLiteral("softMutual"));
        }
        if (known && decision.pairingPending) {
            flags.append(QStringLiteral("pairingPending"));
        }
        if (peer.projectManifestConsistent == false) {
            flags.append(QStringLiteral("manifestInconsistent"));
        }
        // The id is passed through peerPseudonym instead of being written out directly. With no
        // failed check the third part reads "failed -", so that part is always present.
        QStringList parts{peer.peerName + QStringLiteral(" (") + peerPseudonym(peer.id.value()) + QLatin1Char(')'),
                          QStringLiteral("reason ") +
                              (known ? syncPairingGateReasonName(decision.reason) : QStringLiteral("unknown")),
                          QStringLiteral("failed ") +
                              (failed.isEmpty() ? QStringLiteral("-") : failed.join(QLatin1Char(',')))};
        // The fourth part appears only when there is a note, so a line has three or four parts
        // separated by " | ".
        if (!flags.isEmpty()) {
            parts.append(flags.join(QLatin1Char(',')));
        }
        lines.append(parts.join(QStringLiteral(" | ")));
    }
    return lines;
}

} // namespace tovrin
