/*
 * Applies what a peer's messages say about itself to its entry in the peer table: its
 * change-record counts, its pin and its per-project pins. The update methods share one path: bound
 * the input, let remoteUpdateTarget check the sender and return a fresh copy, pass that copy
 * through promoteOnWsEvidence, change it, put it back whole and notify. Pin updates, and count
 * updates with a project list, also note their time and announcement epoch. touchLastSeen goes a
 * shorter way without a sender check, and the lookups at the end return copies of stored peers.
 */
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

namespace tovrin {

namespace {

// A new project key must not push a per-project map past the entry bound.
template <typename Map>
std::optional<QString> problemWithGrowth(const std::optional<Map>& map, const QString& key, const QString& what) {
    // Only a new key can be refused: a full map still takes a new value for a key it holds, and an
    // absent map passes because it has no entries yet.
    if (map && !map->contains(key) && map->size() >= peer_bounds::kMaxEntries) {
        return QStringLiteral("%1: more than %2 entries").arg(what).arg(peer_bounds::kMaxEntries);
    }
    return std::nullopt;
}

} // namespace

// The gate the remote updates share. Bounds come first, then whether the peer is listed, then the
// sender check, which may wait. On an empty result the caller must leave without touching a
// member, since that also covers a service that went away during the wait. The arguments are taken
// by value so that they live in the coroutine frame across it.
QCoro::Task<std::optional<Peer>> PeerManagerServiceImpl::remoteUpdateTarget(QString operation, DeviceId id,
                                                                            std::optional<QString> problem,
                                                                            SenderEvidence sender) {
    // Copied before the wait so that the flag can still be read when the service itself is gone;
    // after the wait it is tested before any member is used.
    auto alive = m_alive;
    if (m_inputGuard.rejects(operation, problem)) {
        co_return std::nullopt;
    }
    const Peer* stored = m_peers.find(id.value());
    if (!stored) {
        co_return std::nullopt;
    }
    auto check = acceptSender(*stored, std::move(sender), operation);
    const bool accepted = co_await std::move(check);
    if (!*alive || !accepted) {
        co_return std::nullopt;
    }
    // The check may have probed: act on the peer as it stands now, if it is still listed.
    stored = m_peers.find(id.value());
    if (!stored) {
        co_return std::nullopt;
    }
    co_return *stored;
}

// Refreshes the time of the last sign of life and lifts an offline peer to online; any other
// status, such as syncing or error, stays as it is. A refresh that changes only the time is stored
// without a notification.
QCoro::Task<void> PeerManagerServiceImpl::touchLastSeen(DeviceId id) {
    const Peer* stored = m_peers.find(id.value());
    // A peer under an unreachable verdict has to prove itself by a probe or a fresh announcement.
    if (!stored || stored->probeUnreachable) {
        co_return;
    }
    const bool promoted = stored->status == PeerStatus::offline;
    const PeerStatus status = promoted ? PeerStatus::online : stored->status;
    m_peers.put(stored->copyWith({.status = status, .lastSeen = nowUtc()}));
    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (mDNS signal)"),
                 Json{{"peerId", id.value()}, {"status", toString(status)}});
        notifyPeersChanged();
    }
}

// Takes a message from the peer as proof of life: the result is a copy with a fresh lastSeen, and
// whether the peer was offline before. Nothing is stored here; the caller has to put the copy once
// it has made its own changes.
PeerManagerServiceImpl::Promotion PeerManagerServiceImpl::promoteOnWsEvidence(const Peer& current) {
    const QString id = current.id.value();
    m_reachability->noteInboundActivity(id);
    // Inbound activity may have lifted a verdict or probation: build on the entry as it now stands.
    const Peer* stored = m_peers.find(id);
    const Peer base = stored ? *stored : current;
    const bool promoted = base.status == PeerStatus::offline;
    return {base.copyWith({.status = promoted ? PeerStatus::online : base.status, .lastSeen = nowUtc()}), promoted};
}

// Both maps are written together under the same id, so that time and epoch describe the same pin
// message. An absent epoch is stored as absent.
void PeerManagerServiceImpl::recordPinOverride(const QString& id, std::optional<qint64> epoch) {
    m_pinOverrideTimes.insert(id, now());
    m_pinOverrideEpochs.insert(id, epoch);
}

// The counts are replaced outright, while the local maxima and vector clocks go through the merge
// helpers together with the stored values. The change-record device id, the last change time and
// the project list are overwritten only when the message carries them, so an omitted field keeps
// its old value.
QCoro::Task<void> PeerManagerServiceImpl::updatePeerChangelogCounts(
    DeviceId id, ProjectCounts counts, std::optional<qint64> lastChangeAt, std::optional<QString> changelogDeviceId,
    std::optional<ProjectCounts> localMaxIndex, std::optional<ProjectVectorClocks> localMaxIndexVclock,
    std::optional<QStringList> projectIds, std::optional<QString> pinnedDeviceId, SenderEvidence sender) {
    static const QString kOperation = QStringLiteral("updatePeerChangelogCounts");
    const auto problem = peer_bounds::firstProblem(
        {peer_bounds::problemWithId(id.value(), QStringLiteral("device id")),
         peer_bounds::problemWithCounts(counts, QStringLiteral("counts")),
         peer_bounds::problemWithCounts(localMaxIndex, QStringLiteral("local maxima")),
         peer_bounds::problemWithVectorClocks(localMaxIndexVclock, QStringLiteral("vector clocks")),
         projectIds ? peer_bounds::problemWithIds(*projectIds, QStringLiteral("project ids")) : std::nullopt,
         peer_bounds::problemWithId(changelogDeviceId, QStringLiteral("change-record device id")),
         peer_bounds::problemWithId(pinnedDeviceId, QStringLiteral("pinned device id"))});
    auto targeting = remoteUpdateTarget(kOperation, id, problem, std::move(sender));
    const std::optional<Peer> target = co_await std::move(targeting);
    if (!target) {
        co_return;
    }
    const Peer& current = *target;

    auto [next, promoted] = promoteOnWsEvidence(current);
    if (projectIds) {
        // Counts with their project list outrank announcements for a while (see the merge).
        m_countOverrideTimes.insert(id.value(), now());
        m_countOverrideEpochs.insert(id.value(), next.announcementEpoch);
    }
    next.localMaxIndex = _maxMergeLocalMaxIndex(localMaxIndex, next.localMaxIndex);
    next.localMaxIndexVclock = _maxMergeVclock(localMaxIndexVclock, next.localMaxIndexVclock);
    if (changelogDeviceId) {
        next.changelogDeviceId = changelogDeviceId;
    }
    next.changelogCounts = std::move(counts);
    if (lastChangeAt) {
        next.lastChangeAt = lastChangeAt;
    }
    if (projectIds) {
        next.projectIds = *projectIds;
    }
    // The pushed pin is bounded above but never stored: only pin messages change a peer's pins.
    m_peers.put(std::move(next));

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS changelog_counts_update)"),
                 Json{{"peerId", id.value()}});
    }
    m_log->d(QStringLiteral("Peer changelog counts updated via WS notification"), Json{{"peerId", id.value()}});
    notifyPeersChanged();
}

// Stores the pin together with what its absence means: a message without a pin sets the
// confirmed-none mark, a message with one clears it.
QCoro::Task<void> PeerManagerServiceImpl::updatePeerPinnedDeviceId(DeviceId id, std::optional<QString> pinnedDeviceId,
                                                                   SenderEvidence sender) {
    static const QString kOperation = QStringLiteral("updatePeerPinnedDeviceId");
    const auto problem = peer_bounds::firstProblem({peer_bounds::problemWithId(id.value(), QStringLiteral("device id")),
                                                    peer_bounds::problemWithId(pinnedDeviceId, QStringLiteral("pin"))});
    auto targeting = remoteUpdateTarget(kOperation, id, problem, std::move(sender));
    const std::optional<Peer> target = co_await std::move(targeting);
    if (!target) {
        co_return;
    }
    const Peer& current = *target;

    auto [next, promoted] = promoteOnWsEvidence(current);
    const std::optional<QString> previous = next.remotePinnedDeviceId;
    const bool wasConfirmedNull = next.remotePinConfirmedNull;
    next.remotePinnedDeviceId = pinnedDeviceId;
    next.remotePinConfirmedNull = !pinnedDeviceId.has_value();
    // Copied rather than moved into the table, because the log below still reads next.
    m_peers.put(next);
    recordPinOverride(id.value(), current.announcementEpoch);

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS pin_changed)"), Json{{"peerId", id.value()}});
    }
    // Only a real change is logged. A first message without a pin, for a peer that has none
    // stored, leaves the pin empty but turns the confirmed mark from false to true, so it is
    // logged; the same message again is not.
    if (pinnedDeviceId != previous || (!pinnedDeviceId && !wasConfirmedNull)) {
        m_log->d(QStringLiteral("Peer remotePinnedDeviceId updated via WS pin_changed"),
                 Json{{"peerId", id.value()},
                      {"pinnedDeviceId", jsonOrNull(pinnedDeviceId)},
                      {"previous", jsonOrNull(previous)},
                      {"remotePinConfirmedNull", next.remotePinConfirmedNull}});
    }
    notifyPeersChanged();
}

// The per-project form of the pin update. It leaves the project in just one of two maps: pinning p
// adds it to the pins and drops its confirmed-none mark, unpinning p does the reverse. Entries of
// other projects are untouched.
QCoro::Task<void> PeerManagerServiceImpl::updatePeerRemotePinnedForProject(DeviceId id, QString projectId,
                                                                           std::optional<QString> pinnedDeviceId,
                                                                           SenderEvidence sender) {
    static const QString kOperation = QStringLiteral("updatePeerRemotePinnedForProject");
    const auto problem = peer_bounds::firstProblem({peer_bounds::problemWithId(id.value(), QStringLiteral("device id")),
                                                    peer_bounds::problemWithId(projectId, QStringLiteral("project id")),
                                                    peer_bounds::problemWithId(pinnedDeviceId, QStringLiteral("pin"))});
    auto targeting = remoteUpdateTarget(kOperation, id, problem, std::move(sender));
    const std::optional<Peer> target = co_await std::move(targeting);
    if (!target) {
        co_return;
    }
    const Peer& current = *target;
    // This bound needs the stored maps, so it can only run once the peer is known. Both maps are
    // checked, whichever of them the message would grow. It comes before the promotion, so a
    // refused message does not bring the peer online here.
    if (m_inputGuard.rejects(
            kOperation,
            peer_bounds::firstProblem(
                {problemWithGrowth(current.remotePinnedDevicesByProject, projectId, QStringLiteral("per-project pins")),
                 problemWithGrowth(current.remotePinConfirmedNullByProject, projectId,
                                   QStringLiteral("per-project confirmed-none marks"))}))) {
        co_return;
    }

    auto [next, promoted] = promoteOnWsEvidence(current);
    ProjectPins pins = next.remotePinnedDevicesByProject.value_or(ProjectPins{});
    QMap<QString, bool> confirmedNone = next.remotePinConfirmedNullByProject.value_or(QMap<QString, bool>{});
    if (pinnedDeviceId) {
        pins.insert(projectId, *pinnedDeviceId);
        confirmedNone.remove(projectId);
    } else {
        pins.remove(projectId);
        confirmedNone.insert(projectId, true);
    }
    next.remotePinnedDevicesByProject = std::move(pins);
    next.remotePinConfirmedNullByProject = std::move(confirmedNone);
    m_peers.put(std::move(next));
    recordPinOverride(id.value(), current.announcementEpoch);

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS pin_changed, per-project)"),
                 Json{{"peerId", id.value()}});
    }
    m_log->v(QStringLiteral("Peer per-project remote pin updated via WS pin_changed"),
             Json{{"peerId", id.value()}, {"projectId", projectId}, {"newPinnedDeviceId", jsonOrNull(pinnedDeviceId)}});
    notifyPeersChanged();
}

// Returns the first match in stored order, as a copy that stays valid when the table changes.
std::optional<Peer> PeerManagerServiceImpl::findPeerByInviteCode(const QString& code) const {
    for (const Peer& peer : m_peers) {
        if (peer.hasInviteCode(code)) {
            m_log->d(QStringLiteral("Found peer by invite code"),
                     Json{{"peerName", peer.peerName}, {"peerId", peer.id.value()}});
            return peer;
        }
    }
    return std::nullopt;
}

QList<Peer> PeerManagerServiceImpl::getPeersWithProject(const QString& projectId) const {
    QList<Peer> peers;
    for (const Peer& peer : m_peers) {
        // A peer back on probation has not proven it is alive: nobody should pick it to sync with yet.
        if (!peer.pendingVerification && peer.hasProject(projectId)) {
            peers.append(peer);
        }
    }
    return peers;
}

} // namespace tovrin
