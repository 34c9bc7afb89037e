/*
 * Keeps the list of devices found on the local network in one peer table, fed by announcements,
 * contacts, WebSocket updates and reachability verdicts. The constructor wires separate parts
 * around that table, and they call back through hooks to remove peers or report changes. WebSocket
 * updates pass a bounds check and a sender check, then build a new entry and put it back. Changes
 * go through notifyPeersChanged, which groups bursts into one emission of the full list. Evictions
 * for room, silence or a changed network go through removePeerNow, which also clears what the
 * parts remember about the peer.
 */
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

#include <QSet>

namespace tovrin {

namespace {

// A new project key must not push a per-project map past the entry bound.
template <typename Map>
std::optional<QString> problemWithGrowth(const std::optional<Map>& map, const QString& key, const QString& what) {
    // Replacing the value of a key already in the map passes even when the map is full, because
    // the size stays the same. With exactly kMaxEntries projects stored, an update to one of them
    // goes through and a further project is refused. An absent map has room.
    if (map && !map->contains(key) && map->size() >= peer_bounds::kMaxEntries) {
        return QStringLiteral("%1: more than %2 entries").arg(what).arg(peer_bounds::kMaxEntries);
    }
    return std::nullopt;
}

// The /24 prefix ("a.b.c") of a plain dotted IPv4 address: exactly four parts, each a whole number
// from 0 to 255. Anything else (IPv6, host names, junk) has none.
std::optional<QString> offSubnetPrefix(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    for (const QString& part : parts) {
        // The cap of three characters keeps toInt well inside the int range, and the digit test
        // below refuses signs and spaces that toInt would accept.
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

PeerManagerServiceImpl::PeerManagerServiceImpl(
    std::shared_ptr<Clock> clock, std::shared_ptr<NetworkQualityService> qualityService,
    std::shared_ptr<MdnsSaturationState> saturationState, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<PinnedDeviceIdProvider> pins, std::shared_ptr<PeerTable> peers,
    std::shared_ptr<PeerProbation> probation, std::shared_ptr<PeerOverrideStore> overrides)
    : m_log(AppLogger::category(LogCategory::discovery)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_peers(peers ? std::move(peers) : std::make_shared<PeerTable>()),
      m_probation(probation ? std::move(probation) : std::make_shared<PeerProbation>()),
      m_overrides(overrides ? std::move(overrides) : std::make_shared<PeerOverrideStore>(m_log)),
      m_saturationState(std::move(saturationState)), m_pins(std::move(pins)), m_inputGuard(m_log) {
    // The parts hold references to the table and to one another, so the order of construction
    // matters: reachability comes first because the merge and the contacts use it, and the merge
    // comes before the contacts. Their hooks capture this object and must not be called once it is
    // gone.
    PeerNetworkQualityHandler::RegistryHooks hooks;
    hooks.notifyChanged = [this] { notifyPeersChanged(); };
    hooks.onAllUnreachable = [this] { onAllUnreachable(); };
    hooks.clearProbation = [this](const QString& id) { m_probation->clear(id); };
    hooks.onUnreachableVerdict = [this](const Peer& peer) { onUnreachableVerdict(peer); };
    m_reachability = std::make_unique<PeerNetworkQualityHandler>(std::move(qualityService), *m_peers, std::move(hooks),
                                                                 m_saturationState, m_clock);
    m_pruneHandler = std::make_unique<PeerPruneHandler>(
        *m_peers, [this] { notifyPeersChanged(); }, [this] { return now(); }, m_saturationState, m_log);
    PeerAnnouncementMerge::RegistryHooks mergeHooks;
    mergeHooks.notifyChanged = [this] { notifyPeersChanged(); };
    mergeHooks.makeRoomForNewPeer = [this] { makeRoomForNewPeer(); };
    m_merge = std::make_unique<PeerAnnouncementMerge>(*m_peers, *m_reachability, *m_overrides, *m_probation,
                                                      std::move(mergeHooks), m_clock, m_log);
    PeerContactAndLoss::RegistryHooks contactHooks;
    contactHooks.notifyChanged = [this] { notifyPeersChanged(); };
    contactHooks.removePeer = [this](const QString& id, const QString& reason) { removePeerNow(id, reason); };
    m_contacts = std::make_unique<PeerContactAndLoss>(*m_peers, *m_reachability, *m_probation, *m_merge,
                                                      m_saturationState, std::move(contactHooks), m_clock, m_log);
    // A timer callback cannot wait for a coroutine, so the periodic tasks are started detached,
    // each with a name.
    m_pruneTimer =
        m_scheduler->periodic(kPruneInterval, [this] { detach(pruneExpiredPeers(), QStringLiteral("peer prune")); });
    m_refreshTimer = m_scheduler->periodic(
        kRefreshInterval, [this] { detach(refreshNetworkQuality(), QStringLiteral("peer reachability")); });
}

// Clears the flag that suspended coroutines hold a copy of, so that when they resume they can tell
// the object is gone without touching its members.
PeerManagerServiceImpl::~PeerManagerServiceImpl() {
    *m_alive = false;
}

DateTime PeerManagerServiceImpl::now() const {
    return m_clock->now();
}

Stream<QList<Peer>> PeerManagerServiceImpl::peersStream() const {
    return m_peerListController.stream();
}

QList<Peer> PeerManagerServiceImpl::allPeers() const {
    return m_peers->values();
}

QList<Peer> PeerManagerServiceImpl::onlinePeers() const {
    QList<Peer> list;
    for (const Peer& peer : *m_peers) {
        if (isOnlineLike(peer.status)) {
            list.append(peer);
        }
    }
    return list;
}

void PeerManagerServiceImpl::closeStream() {
    // Dropping the timer cancels a pending emission. A change reported after this can still arm a
    // new timer, which is why emitNow tests whether the controller is closed.
    m_emissionTimer.reset();
    m_peerListController.close();
}

void PeerManagerServiceImpl::notifyPeersChanged() {
    // Each change restarts the delay, so a burst of changes ends in one emission. The time since
    // the first change of the burst sets the limit: below kBurstLimit the emission is put off
    // again, and at or beyond it the list goes out at once. Without that limit, a steady run of
    // changes could hold back the list for as long as it lasted.
    m_emissionTimer.reset();
    const DateTime current = now();
    if (!m_burstStart) {
        m_burstStart = current;
    }
    if (current.difference(*m_burstStart) < kBurstLimit) {
        m_emissionTimer = m_scheduler->singleShot(kEmissionDelay, [this] { emitNow(); });
    } else {
        emitNow();
    }
}

void PeerManagerServiceImpl::emitNow() {
    // The timer may be the one running this: drop the handle only after the callback's work is done.
    std::optional<Timer> running = std::move(m_emissionTimer);
    // Moving from an optional leaves it engaged, so the reset is what really empties the member.
    m_emissionTimer.reset();
    // The next change starts a new burst with the full delay allowance.
    m_burstStart.reset();
    if (!m_peerListController.isClosed()) {
        m_peerListController.add(m_peers->values());
    }
}

bool PeerManagerServiceImpl::removePeerNow(const QString& id, const QString& reason) {
    const Peer* stored = m_peers->find(id);
    if (!stored) {
        return false;
    }
    // The pointer leads into the table and is no longer valid after the removal, so the entry is
    // copied first for the log line below.
    const Peer peer = *stored;
    m_peers->remove(id);
    // Each part keeps its own state by peer id. If one were left out, a device that comes back
    // under the same id would meet leftovers from its earlier stay. Probation is not cleared here,
    // because onUnreachableVerdict arms it just before calling this function.
    m_overrides->forget(id);
    m_merge->forgetPeer(id);
    m_contacts->forgetPeer(id);
    m_reachability->forgetPeer(id);
    m_reachability->clearUnreachableVerdict(id);
    m_log->d(QStringLiteral("Peer removed"),
             Json{{"peerId", id}, {"peerName", peer.peerName}, {"reason", reason}, {"status", toString(peer.status)}});
    notifyPeersChanged();
    return true;
}

QCoro::Task<void> PeerManagerServiceImpl::removePeer(DeviceId id, QString reason) {
    removePeerNow(id.value(), reason);
    co_return;
}

void PeerManagerServiceImpl::onUnreachableVerdict(const Peer& peer) {
    // A peer in the middle of a sync stays listed despite the verdict.
    if (peer.status == PeerStatus::syncing) {
        return;
    }
    m_log->i(QStringLiteral("Unreachable verdict — removing departed peer from the list"),
             Json{{"peerId", peer.id.value()}, {"peerName", peer.peerName}, {"status", toString(peer.status)}});
    // Probation is stored by id in an object shared with the merge and contact parts, so it does
    // not depend on the list entry that is removed next.
    m_probation->arm(peer.id.value(), now());
    removePeerNow(peer.id.value(), QStringLiteral("probe-verdict"));
}

void PeerManagerServiceImpl::onAllUnreachable() {
    m_log->w(
        QStringLiteral("All peers unreachable in one probe cycle — keeping the list, the common factor is this device"),
        Json{{"peerCount", m_peers->size()}});
}

QCoro::Task<void> PeerManagerServiceImpl::refreshNetworkQuality() {
    auto cycle = m_reachability->refreshNetworkQuality();
    co_await std::move(cycle);
}

QCoro::Task<int> PeerManagerServiceImpl::pruneExpiredPeers() {
    co_return m_pruneHandler->pruneExpiredPeers();
}

// Room in the list.

QSet<QString> PeerManagerServiceImpl::locallyPinnedIds() const {
    QSet<QString> pinned;
    // Without a provider the set is empty, and only the paired or syncing status then protects a
    // peer from being dropped for room.
    if (!m_pins) {
        return pinned;
    }
    if (const std::optional<QString> global = m_pins->getPinnedDeviceId()) {
        pinned.insert(*global);
    }
    for (const auto& [project, device] : m_pins->getAllPinnedDevicesByProject()) {
        pinned.insert(device);
    }
    return pinned;
}

bool PeerManagerServiceImpl::isKeptRegardlessOfRoom(const Peer& peer, const QSet<QString>& pinned) const {
    return peer.status == PeerStatus::paired || peer.status == PeerStatus::syncing || pinned.contains(peer.id.value());
}

void PeerManagerServiceImpl::makeRoomForNewPeer() {
    // The pins are read once, so the count and every round of the search below judge peers by the
    // same set.
    const QSet<QString> pinned = locallyPinnedIds();
    int unpaired = 0;
    for (const Peer& peer : *m_peers) {
        if (!isKeptRegardlessOfRoom(peer, pinned)) {
            ++unpaired;
        }
    }
    // The loop runs until the count is below the limit, which leaves one free place for the
    // newcomer. At exactly kMaxUnpairedPeers one peer is dropped; at two above it, three are.
    while (unpaired >= kMaxUnpairedPeers) {
        // Anyone can announce any number of devices: those that never answered a probe with their id make
        // room first, then the least recently seen.
        const Peer* victim = nullptr;
        bool victimConfirmed = true;
        for (const Peer& peer : *m_peers) {
            if (isKeptRegardlessOfRoom(peer, pinned)) {
                continue;
            }
            const bool confirmed = m_reachability->hasConfirmedAddress(peer.id.value());
            // An unconfirmed peer beats a confirmed one whatever their times, and among equals the
            // older lastSeen wins. Take A, confirmed and seen at 10:00, B, unconfirmed at 10:05,
            // and C, unconfirmed at 10:03. A is picked as the first candidate, B replaces it for
            // being unconfirmed, and C replaces B for being older, so C is dropped.
            if (victim == nullptr || (!confirmed && victimConfirmed) ||
                (confirmed == victimConfirmed && peer.lastSeen.isBefore(victim->lastSeen))) {
                victim = &peer;
                victimConfirmed = confirmed;
            }
        }
        // With no candidate left the loop has to stop here, as the count could no longer go down.
        if (victim == nullptr) {
            return;
        }
        // The id is copied because removing the entry invalidates the pointer while the id is
        // still in use.
        const QString victimId = victim->id.value();
        removePeerNow(victimId, QStringLiteral("list-full"));
        --unpaired;
        ++m_evictedSinceLastLog;
    }
    const DateTime current = now();
    // At most one line is logged per 60 seconds, and it carries the total since the last one. If
    // three peers are dropped 20 seconds after a line, they stay in the counter until a call at
    // least 60 seconds after that line reports them. The first eviction is logged at once, since
    // there is no earlier line.
    if (m_evictedSinceLastLog > 0 &&
        (!m_lastEvictionLog || current.difference(*m_lastEvictionLog) >= std::chrono::seconds(60))) {
        m_log->i(QStringLiteral("Peer list full — least recently seen unpaired peers dropped to make room"),
                 Json{{"dropped", m_evictedSinceLastLog}, {"maxUnpairedPeers", kMaxUnpairedPeers}});
        m_evictedSinceLastLog = 0;
        m_lastEvictionLog = current;
    }
}

// Announcements, contacts and losses: the parts' own.

QCoro::Task<void> PeerManagerServiceImpl::updatePeer(DeviceAnnouncement announcement) {
    m_merge->apply(std::move(announcement));
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::touchLastSeen(DeviceId id) {
    m_contacts->touchLastSeen(id.value());
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::notePeerContact(DeviceId id, std::optional<QString> deviceName,
                                                          QString address, std::optional<int> port,
                                                          std::optional<QString> messageType,
                                                          std::optional<QStringList> projectIds,
                                                          bool signatureVerified) {
    return m_contacts->notePeerContact(std::move(id), std::move(deviceName), std::move(address), port,
                                       std::move(messageType), std::move(projectIds), signatureVerified);
}

QCoro::Task<void> PeerManagerServiceImpl::handlePeerLostViaMdns(DeviceId id) {
    return m_contacts->handlePeerLostViaMdns(std::move(id));
}

void PeerManagerServiceImpl::markPeerAddressVerified(DeviceId id, QString address) {
    m_contacts->markPeerAddressVerified(std::move(id), std::move(address));
}

QCoro::Task<bool> PeerManagerServiceImpl::acceptsSender(DeviceId id, SenderEvidence sender, QString operation) {
    // This copy lives in the coroutine's own frame, so it can still be read after the wait even if
    // the service has been destroyed meanwhile.
    auto alive = m_alive;
    const Peer* stored = m_peers->find(id.value());
    if (!stored) {
        co_return false;
    }
    auto check = m_contacts->acceptSender(*stored, std::move(sender), std::move(operation));
    const bool accepted = co_await std::move(check);
    // A positive answer from the check becomes false when the service is gone.
    co_return *alive&& accepted;
}

// WebSocket updates.

QCoro::Task<std::optional<Peer>> PeerManagerServiceImpl::remoteUpdateTarget(QString operation, DeviceId id,
                                                                            std::optional<QString> problem,
                                                                            SenderEvidence sender) {
    // The common gate for the WebSocket updates below. It returns a copy of the peer only if the
    // input is within bounds, the peer is listed and the sender is accepted; otherwise it returns
    // nothing and the caller leaves the table as it is.
    auto alive = m_alive;
    // The bounds come first, so an oversized input never reaches the sender check, which may have
    // to probe.
    if (m_inputGuard.rejects(operation, problem)) {
        co_return std::nullopt;
    }
    const Peer* stored = m_peers->find(id.value());
    if (!stored) {
        co_return std::nullopt;
    }
    auto check = m_contacts->acceptSender(*stored, std::move(sender), operation);
    const bool accepted = co_await std::move(check);
    // The flag has to be tested before the table is read again, because the table is reached
    // through this object.
    if (!*alive || !accepted) {
        co_return std::nullopt;
    }
    // The check may have probed: act on the peer as it stands now, if it is still listed.
    stored = m_peers->find(id.value());
    if (!stored) {
        co_return std::nullopt;
    }
    co_return *stored;
}

PeerManagerServiceImpl::Promotion PeerManagerServiceImpl::promoteOnWsEvidence(const Peer& current) {
    const QString id = current.id.value();
    // This call can change the stored entry, so the copy handed in by the caller may be out of
    // date afterwards.
    m_reachability->noteInboundActivity(id);
    // Inbound activity may have lifted a verdict or probation: build on the entry as it now stands.
    const Peer* stored = m_peers->find(id);
    // If the entry has disappeared, the caller's copy serves as the base.
    const Peer base = stored ? *stored : current;
    const bool promoted = base.status == PeerStatus::offline;
    // Only an offline peer is promoted; a paired or syncing one keeps its status. The result is a
    // copy that takes effect only when the caller puts it into the table.
    return {base.copyWith({.status = promoted ? PeerStatus::online : base.status, .lastSeen = nowUtc()}), promoted};
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeerChangelogCounts(
    DeviceId id, ProjectCounts counts, std::optional<qint64> lastChangeAt, std::optional<QString> changelogDeviceId,
    std::optional<ProjectCounts> localMaxIndex, std::optional<ProjectVectorClocks> localMaxIndexVclock,
    std::optional<QStringList> projectIds, std::optional<QString> pinnedDeviceId, SenderEvidence sender) {
    static const QString kOperation = QStringLiteral("updatePeerChangelogCounts");
    // The whole message is judged before anything is stored, so one bad field drops the entire
    // update and never leaves half of it applied.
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
    // Nothing comes back also when the service was destroyed during the wait, so no member may be
    // used before this test.
    if (!target) {
        co_return;
    }
    const Peer& current = *target;

    auto [next, promoted] = promoteOnWsEvidence(current);
    // Counts sent without a project list are still stored below, but they record no override.
    if (projectIds) {
        // Counts with their project list outrank announcements for a while (see the merge).
        m_overrides->recordCountOverride(id.value(), now(), next.announcementEpoch);
    }
    // The local maxima and their clocks are merged with the stored ones, whereas the counts
    // further down are replaced outright, so a project missing from the push loses its count.
    next.localMaxIndex = _maxMergeLocalMaxIndex(localMaxIndex, next.localMaxIndex);
    next.localMaxIndexVclock = _maxMergeVclock(localMaxIndexVclock, next.localMaxIndexVclock);
    // Here and for the two optional fields below, an absent value means the message said nothing
    // about it, and the stored value stays.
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
    m_peers->put(std::move(next));

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS changelog_counts_update)"),
                 Json{{"peerId", id.value()}});
    }
    m_log->d(QStringLiteral("Peer changelog counts updated via WS notification"), Json{{"peerId", id.value()}});
    notifyPeersChanged();
}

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
    // An empty pin alone cannot show whether the peer has none or has not said. This flag marks
    // the first case: a message without a pin sets it, and one with a pin clears it.
    next.remotePinConfirmedNull = !pinnedDeviceId.has_value();
    m_peers->put(next);
    // Unlike the counts, a pin push records an override every time, including when it reports that
    // there is no pin.
    m_overrides->recordPinOverride(id.value(), now(), current.announcementEpoch);

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS pin_changed)"), Json{{"peerId", id.value()}});
    }
    // Only a real change is logged. Going from "d1" to no pin is one, and so is the first
    // confirmation that an already empty pin is truly none; repeating that confirmation is not.
    if (pinnedDeviceId != previous || (!pinnedDeviceId && !wasConfirmedNull)) {
        m_log->d(QStringLiteral("Peer remotePinnedDeviceId updated via WS pin_changed"),
                 Json{{"peerId", id.value()},
                      {"pinnedDeviceId", jsonOrNull(pinnedDeviceId)},
                      {"previous", jsonOrNull(previous)},
                      {"remotePinConfirmedNull", next.remotePinConfirmedNull}});
    }
    // Sent even when the pin is the same, because lastSeen and possibly the status have changed.
    notifyPeersChanged();
}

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
    // This check needs the peer's stored maps, so it can run only once the gate has returned the
    // current entry. Both maps are tested, as the project may be added to either one.
    if (m_inputGuard.rejects(
            kOperation,
            peer_bounds::firstProblem(
                {problemWithGrowth(current.remotePinnedDevicesByProject, projectId, QStringLiteral("per-project pins")),
                 problemWithGrowth(current.remotePinConfirmedNullByProject, projectId,
                                   QStringLiteral("per-project confirmed-none marks"))}))) {
        co_return;
    }

    auto [next, promoted] = promoteOnWsEvidence(current);
    // An absent map starts out empty and is stored as present, even if it ends up with no entries.
    ProjectPins pins = next.remotePinnedDevicesByProject.value_or(ProjectPins{});
    QMap<QString, bool> confirmedNone = next.remotePinConfirmedNullByProject.value_or(QMap<QString, bool>{});
    // A project is kept in at most one of the two maps. After a pin "d2" for project "p1", the
    // pins hold p1 and the confirmed-none marks do not; a later message without a pin moves p1 to
    // the marks. Skipping either removal would leave the two maps contradicting each other.
    if (pinnedDeviceId) {
        pins.insert(projectId, *pinnedDeviceId);
        confirmedNone.remove(projectId);
    } else {
        pins.remove(projectId);
        confirmedNone.insert(projectId, true);
    }
    next.remotePinnedDevicesByProject = std::move(pins);
    next.remotePinConfirmedNullByProject = std::move(confirmedNone);
    m_peers->put(std::move(next));
    m_overrides->recordPinOverride(id.value(), now(), current.announcementEpoch);

    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (WS pin_changed, per-project)"),
                 Json{{"peerId", id.value()}});
    }
    m_log->v(QStringLiteral("Peer per-project remote pin updated via WS pin_changed"),
             Json{{"peerId", id.value()}, {"projectId", projectId}, {"newPinnedDeviceId", jsonOrNull(pinnedDeviceId)}});
    notifyPeersChanged();
}

std::optional<Peer> PeerManagerServiceImpl::findPeerByInviteCode(const QString& code) const {
    for (const Peer& peer : *m_peers) {
        if (peer.hasInviteCode(code)) {
            m_log->d(QStringLiteral("Found peer by invite code"),
                     Json{{"peerName", peer.peerName}, {"peerId", peer.id.value()}});
            // The first match in table order wins, and the caller gets a copy that later changes
            // to the table do not affect.
            return peer;
        }
    }
    return std::nullopt;
}

QList<Peer> PeerManagerServiceImpl::getPeersWithProject(const QString& projectId) const {
    QList<Peer> peers;
    for (const Peer& peer : *m_peers) {
        // A peer back on probation has not proven it is alive: nobody should pick it to sync with yet.
        if (!peer.pendingVerification && peer.hasProject(projectId)) {
            peers.append(peer);
        }
    }
    return peers;
}

// Network change.

QCoro::Task<void> PeerManagerServiceImpl::onNetworkChanged(QStringList currentLocalIps, bool isNetworkSwitch) {
    // Eviction goes first, so peers it removes are already gone when the probe cycle starts.
    runOffSubnetEviction(currentLocalIps);
    m_log->i(QStringLiteral("Network change — resuming peer reachability probing"),
             Json{{"peerCount", m_peers->size()}});
    m_reachability->resumeProbing();
    // The switch has to be noted before the cycle below begins, so that the cycle already runs
    // with that knowledge.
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
    // Kept for the recheck timer, which has no address list of its own. A list without a usable
    // address returns above and leaves the last good one in place.
    m_currentLocalIps = localIps;

    if (m_saturationState->isStalledOrSettling()) {
        // Nobody's lastSeen can advance while the stack is blind, so silence proves nothing yet.
        m_log->i(QStringLiteral("Off-subnet eviction deferred — mDNS stalled, lastSeen cannot advance"),
                 Json{{"peerCount", m_peers->size()}});
        // The recheck stops when no peer is waiting, and a deferred run records none. This flag
        // tells it to go ahead anyway.
        m_offSubnetEvictionDeferred = true;
        scheduleOffSubnetRecheck(kOffSubnetStallRecheck);
        return;
    }
    m_offSubnetEvictionDeferred = false;

    const DateTime current = now();
    const auto grace = std::chrono::seconds(kOffSubnetGraceSeconds);
    int deferred = 0;
    QStringList toEvict;
    for (const Peer& peer : *m_peers) {
        const QString id = peer.id.value();
        const QStringList peerSubnets = offSubnetPrefixes(peer.candidateIpAddresses);
        bool onLocalSubnet = false;
        for (const QString& subnet : peerSubnets) {
            onLocalSubnet = onLocalSubnet || localSubnets.contains(subnet);
        }
        // A peer with no plain IPv4 candidate cannot be placed and is left alone. A peer that is
        // syncing, or was seen within the grace time, is not treated as off-subnet either.
        const bool offSubnet = !peerSubnets.isEmpty() && !onLocalSubnet && peer.status != PeerStatus::syncing &&
                               current.difference(peer.lastSeen) >= grace;
        if (!offSubnet) {
            // Any sign that the peer belongs here wipes its sighting, so a later absence starts
            // the grace from the beginning.
            m_offSubnetFirstSightings.remove(id);
            continue;
        }
        // Eviction takes two runs. The first to find the peer off-subnet only notes the time, even
        // if the peer has long been silent; a later one evicts it if at least the grace time has
        // passed since that note and it has not qualified as local or recent in between.
        const auto sighting = m_offSubnetFirstSightings.constFind(id);
        if (sighting == m_offSubnetFirstSightings.cend()) {
            m_offSubnetFirstSightings.insert(id, current);
            ++deferred;
        } else if (current.difference(*sighting) >= grace) {
            // The ids are collected and removed after the loop, since removing a peer here would
            // change the table being walked.
            toEvict.append(id);
        } else {
            ++deferred;
        }
    }

    // Peers can also leave the table by other routes. If their sightings stayed, a device
    // returning under the same id could be evicted on an old time without a new grace period.
    for (auto it = m_offSubnetFirstSightings.begin(); it != m_offSubnetFirstSightings.end();) {
        it = m_peers->contains(it.key()) ? std::next(it) : m_offSubnetFirstSightings.erase(it);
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
    // Only one recheck is pending at a time, and the earlier one stands even if the new delay
    // differs. Peers whose grace is not over when it fires are deferred again, which arms the next
    // one.
    if (m_offSubnetRecheckTimer) {
        return;
    }
    // The extra second puts the recheck past the grace limit: a sighting noted at time T is looked
    // at no sooner than T plus the grace plus one second, so it passes the test for eviction.
    m_offSubnetRecheckTimer = m_scheduler->singleShot(delay + std::chrono::seconds(1), [this] {
        // This timer is the one running: keep its handle alive until the callback's work is done.
        std::optional<Timer> running = std::move(m_offSubnetRecheckTimer);
        // The moved-from optional still counts as set. Without this reset, the run below could not
        // arm a further recheck, because scheduleOffSubnetRecheck would take the timer as still
        // pending.
        m_offSubnetRecheckTimer.reset();
        // With nobody waiting and no run deferred, the chain of rechecks ends here until the next
        // network change.
        if (m_offSubnetFirstSightings.isEmpty() && !m_offSubnetEvictionDeferred) {
            return;
        }
        runOffSubnetEviction(m_currentLocalIps);
    });
}

std::shared_ptr<PeerManagerService> createPeerManagerService(std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<NetworkQualityService> qualityService,
                                                             std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             std::shared_ptr<PinnedDeviceIdProvider> pins) {
    // The table, probation and override store are not passed, so the constructor creates its own
    // for this service.
    return std::make_shared<PeerManagerServiceImpl>(std::move(clock), std::move(qualityService),
                                                    std::move(saturationState), std::move(scheduler), std::move(pins));
}

} // namespace tovrin
