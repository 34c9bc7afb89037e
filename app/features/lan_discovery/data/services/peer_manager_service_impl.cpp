#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/changelog/ahead_of_clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

namespace tovrin {

PeerManagerServiceImpl::PeerManagerServiceImpl(std::shared_ptr<Clock> clock,
                                               std::shared_ptr<NetworkQualityService> qualityService,
                                               std::shared_ptr<MdnsSaturationState> saturationState,
                                               std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<PinnedDeviceIdProvider> pins)
    : m_log(AppLogger::category(LogCategory::discovery)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_saturationState(std::move(saturationState)), m_inputGuard(m_log), m_pins(std::move(pins)) {
    PeerNetworkQualityHandler::RegistryHooks hooks;
    hooks.notifyChanged = [this] { notifyPeersChanged(); };
    hooks.onAllUnreachable = [this] { onAllUnreachable(); };
    hooks.clearProbation = [this](const QString& id) { clearProbation(id); };
    hooks.onUnreachableVerdict = [this](const Peer& peer) { onUnreachableVerdict(peer); };
    m_reachability = std::make_unique<PeerNetworkQualityHandler>(std::move(qualityService), m_peers, std::move(hooks),
                                                                 m_saturationState, m_clock);
    m_pruneHandler = std::make_unique<PeerPruneHandler>(
        m_peers, [this] { notifyPeersChanged(); }, [this] { return now(); }, m_saturationState, m_log);
    m_pruneTimer =
        m_scheduler->periodic(kPruneInterval, [this] { detach(pruneExpiredPeers(), QStringLiteral("peer prune")); });
    m_refreshTimer = m_scheduler->periodic(
        kRefreshInterval, [this] { detach(refreshNetworkQuality(), QStringLiteral("peer reachability")); });
}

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
    return m_peers.values();
}

QList<Peer> PeerManagerServiceImpl::onlinePeers() const {
    QList<Peer> list;
    for (const Peer& peer : m_peers) {
        if (isOnlineLike(peer.status)) {
            list.append(peer);
        }
    }
    return list;
}

void PeerManagerServiceImpl::closeStream() {
    m_emissionTimer.reset();
    m_peerListController.close();
}

void PeerManagerServiceImpl::notifyPeersChanged() {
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
    m_emissionTimer.reset();
    m_burstStart.reset();
    if (!m_peerListController.isClosed()) {
        m_peerListController.add(m_peers.values());
    }
}

bool PeerManagerServiceImpl::removePeerNow(const QString& id, const QString& reason) {
    const Peer* stored = m_peers.find(id);
    if (!stored) {
        return false;
    }
    const Peer peer = *stored;
    m_peers.remove(id);
    m_pinOverrideTimes.remove(id);
    m_pinOverrideEpochs.remove(id);
    m_countOverrideTimes.remove(id);
    m_countOverrideEpochs.remove(id);
    m_lastPinMergeVerdicts.remove(id);
    m_lastRejectedSender.remove(id);
    m_lastSenderCheck.remove(id);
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
    if (peer.status == PeerStatus::syncing) {
        return;
    }
    m_log->i(QStringLiteral("Unreachable verdict — removing departed peer from the list"),
             Json{{"peerId", peer.id.value()}, {"peerName", peer.peerName}, {"status", toString(peer.status)}});
    armProbation(peer.id.value());
    removePeerNow(peer.id.value(), QStringLiteral("probe-verdict"));
}

void PeerManagerServiceImpl::onAllUnreachable() {
    m_log->w(
        QStringLiteral("All peers unreachable in one probe cycle — keeping the list, the common factor is this device"),
        Json{{"peerCount", m_peers.size()}});
}

void PeerManagerServiceImpl::armProbation(const QString& id) {
    // Entries past their window decide nothing any more: dropped here, so the table holds only recent ones.
    const DateTime current = now();
    m_probation.removeIf([&](const QHash<QString, DateTime>::iterator entry) {
        return current.difference(entry.value()) > std::chrono::seconds(kProbationSeconds);
    });
    m_probation.insert(id, current);
}

void PeerManagerServiceImpl::clearProbation(const QString& id) {
    m_probation.remove(id);
}

QCoro::Task<void> PeerManagerServiceImpl::refreshNetworkQuality() {
    auto cycle = m_reachability->refreshNetworkQuality();
    co_await std::move(cycle);
}

bool PeerManagerServiceImpl::claimsAddress(const Peer& peer, const QString& address) const {
    const DateTime current = nowUtc();
    return peer.dialIps(current).contains(address) || peer.isTxtDeclared(address, current) ||
           (peer.verifiedIpAddress && *peer.verifiedIpAddress == address);
}

QCoro::Task<bool> PeerManagerServiceImpl::acceptSender(Peer peer, SenderEvidence sender, QString operation) {
    auto alive = m_alive;
    if (sender.signatureVerified) {
        co_return true;
    }
    const QString id = peer.id.value();
    const QString address = sender.address ? peer_bounds::plainAddress(sender.address->trimmed()) : QString();
    bool checked = false;
    if (!address.isEmpty()) {
        if (m_reachability->isConfirmedAddress(id, address)) {
            co_return true;
        }
        // What a peer declares is a claim: the address becomes evidence once it answers with the peer's id.
        const DateTime current = now();
        const auto last = m_lastSenderCheck.constFind(id);
        if (claimsAddress(peer, address) &&
            (last == m_lastSenderCheck.cend() ||
             current.difference(*last) >= std::chrono::seconds(kRejectedSenderWindowSeconds))) {
            m_lastSenderCheck.insert(id, current);
            checked = true;
            auto probe = m_reachability->confirmAddress(id, address);
            const bool confirmed = co_await std::move(probe);
            if (!*alive) {
                co_return false;
            }
            if (confirmed) {
                co_return true;
            }
        }
    }
    rejectSender(peer, sender, operation, !checked);
    co_return false;
}

void PeerManagerServiceImpl::rejectSender(const Peer& peer, const SenderEvidence& sender, const QString& operation,
                                          bool probePeer) {
    const QString id = peer.id.value();
    const DateTime current = now();
    const auto last = m_lastRejectedSender.constFind(id);
    if (last != m_lastRejectedSender.cend() &&
        current.difference(*last) < std::chrono::seconds(kRejectedSenderWindowSeconds)) {
        return;
    }
    m_lastRejectedSender.insert(id, current);
    m_log->d(QStringLiteral("Message about a tracked peer from an address it is not known at — ignored"),
             Json{{"peerId", id},
                  {"operation", operation},
                  {"senderAddress", sender.address.value_or(QString())},
                  {"knownAddresses", peer.dialIps(nowUtc()).join(QLatin1Char('|'))}});
    if (probePeer) {
        // The peer may have moved: one probe of its known addresses settles what it is now.
        detach(m_reachability->measureQualityForPeer(peer), QStringLiteral("peer sender check probe"));
    }
}

QSet<QString> PeerManagerServiceImpl::locallyPinnedIds() const {
    QSet<QString> pinned;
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
    const QSet<QString> pinned = locallyPinnedIds();
    int unpaired = 0;
    for (const Peer& peer : m_peers) {
        if (!isKeptRegardlessOfRoom(peer, pinned)) {
            ++unpaired;
        }
    }
    while (unpaired >= kMaxUnpairedPeers) {
        // Anyone can announce any number of devices: those that never answered a probe with their id make
        // room first, then the least recently seen.
        const Peer* victim = nullptr;
        bool victimConfirmed = true;
        for (const Peer& peer : m_peers) {
            if (isKeptRegardlessOfRoom(peer, pinned)) {
                continue;
            }
            const bool confirmed = m_reachability->hasConfirmedAddress(peer.id.value());
            if (victim == nullptr || (!confirmed && victimConfirmed) ||
                (confirmed == victimConfirmed && peer.lastSeen.isBefore(victim->lastSeen))) {
                victim = &peer;
                victimConfirmed = confirmed;
            }
        }
        if (victim == nullptr) {
            return;
        }
        const QString victimId = victim->id.value();
        removePeerNow(victimId, QStringLiteral("list-full"));
        --unpaired;
        ++m_evictedSinceLastLog;
    }
    const DateTime current = now();
    if (m_evictedSinceLastLog > 0 &&
        (!m_lastEvictionLog || current.difference(*m_lastEvictionLog) >= std::chrono::seconds(60))) {
        m_log->i(QStringLiteral("Peer list full — least recently seen unpaired peers dropped to make room"),
                 Json{{"dropped", m_evictedSinceLastLog}, {"maxUnpairedPeers", kMaxUnpairedPeers}});
        m_evictedSinceLastLog = 0;
        m_lastEvictionLog = current;
    }
}

bool PeerManagerServiceImpl::isAheadOfClock(const DeviceAnnouncement& announcement) {
    const DateTime bound = now().toUtc().add(kAheadOfClockBound);
    return (announcement.annEpoch && *announcement.annEpoch > bound.millisecondsSinceEpoch()) ||
           (announcement.announcedAt && announcement.announcedAt->isAfter(bound));
}

std::shared_ptr<PeerManagerService> createPeerManagerService(std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<NetworkQualityService> qualityService,
                                                             std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler,
                                                             std::shared_ptr<PinnedDeviceIdProvider> pins) {
    return std::make_shared<PeerManagerServiceImpl>(std::move(clock), std::move(qualityService),
                                                    std::move(saturationState), std::move(scheduler), std::move(pins));
}

} // namespace tovrin
