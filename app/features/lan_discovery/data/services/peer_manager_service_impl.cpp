#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

#include "core/domain/services/runtime/clock.h"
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
                                               std::shared_ptr<Scheduler> scheduler)
    : m_log(AppLogger::category(LogCategory::discovery)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_saturationState(std::move(saturationState)), m_inputGuard(m_log) {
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
    m_reachability->resetReachability(id);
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
    m_probation.insert(id, now());
}

void PeerManagerServiceImpl::clearProbation(const QString& id) {
    m_probation.remove(id);
}

QCoro::Task<void> PeerManagerServiceImpl::refreshNetworkQuality() {
    auto cycle = m_reachability->refreshNetworkQuality();
    co_await std::move(cycle);
}

bool PeerManagerServiceImpl::senderIsKnown(const Peer& peer, const SenderEvidence& sender) const {
    if (sender.signatureVerified) {
        return true;
    }
    if (!sender.address) {
        return false;
    }
    const QString address = peer_bounds::plainAddress(sender.address->trimmed());
    if (address.isEmpty()) {
        return false;
    }
    const DateTime current = nowUtc();
    if (peer.dialIps(current).contains(address) || peer.isTxtDeclared(address, current)) {
        return true;
    }
    return peer.verifiedIpAddress && *peer.verifiedIpAddress == address;
}

bool PeerManagerServiceImpl::acceptSender(const Peer& peer, const SenderEvidence& sender, const QString& operation) {
    if (senderIsKnown(peer, sender)) {
        return true;
    }
    const QString id = peer.id.value();
    const DateTime current = now();
    const auto last = m_lastRejectedSender.constFind(id);
    if (last == m_lastRejectedSender.cend() ||
        current.difference(*last) >= std::chrono::seconds(kRejectedSenderWindowSeconds)) {
        m_lastRejectedSender.insert(id, current);
        m_log->d(QStringLiteral("Message about a tracked peer from an address it is not known at — ignored"),
                 Json{{"peerId", id},
                      {"operation", operation},
                      {"senderAddress", sender.address.value_or(QString())},
                      {"knownAddresses", peer.dialIps(nowUtc()).join(QLatin1Char('|'))}});
        // The peer may have moved: one probe of its known addresses settles what it is now.
        detach(m_reachability->measureQualityForPeer(peer), QStringLiteral("peer sender check probe"));
    }
    return false;
}

std::shared_ptr<PeerManagerService> createPeerManagerService(std::shared_ptr<Clock> clock,
                                                             std::shared_ptr<NetworkQualityService> qualityService,
                                                             std::shared_ptr<MdnsSaturationState> saturationState,
                                                             std::shared_ptr<Scheduler> scheduler) {
    return std::make_shared<PeerManagerServiceImpl>(std::move(clock), std::move(qualityService),
                                                    std::move(saturationState), std::move(scheduler));
}

} // namespace tovrin
