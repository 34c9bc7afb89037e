// Placeholder bodies: reachability probing is being written.
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

namespace tovrin {

PeerNetworkQualityHandler::PeerNetworkQualityHandler(std::shared_ptr<NetworkQualityService> qualityService,
                                                     PeerTable& peers, RegistryHooks hooks,
                                                     std::shared_ptr<MdnsSaturationState> saturationState,
                                                     std::shared_ptr<Clock> clock)
    : m_qualityService(std::move(qualityService)), m_peers(peers), m_hooks(std::move(hooks)),
      m_log(AppLogger::category(LogCategory::discovery)), m_saturationState(std::move(saturationState)),
      m_clock(std::move(clock)) {}

PeerNetworkQualityHandler::~PeerNetworkQualityHandler() {
    *m_alive = false;
}

QCoro::Task<void> PeerNetworkQualityHandler::refreshNetworkQuality() {
    co_return;
}

QCoro::Task<void> PeerNetworkQualityHandler::updateNetworkQuality(DeviceId id, double measured) {
    Q_UNUSED(id);
    Q_UNUSED(measured);
    co_return;
}

void PeerNetworkQualityHandler::markAddressVerified(const QString& id, const QString& address,
                                                    bool identityConfirmed) {
    Q_UNUSED(id);
    Q_UNUSED(address);
    Q_UNUSED(identityConfirmed);
}

void PeerNetworkQualityHandler::resetReachability(const QString& id) {
    m_failures.remove(id);
    m_backoff.remove(id);
    m_stableCounts.remove(id);
    m_stableSkips.remove(id);
}

void PeerNetworkQualityHandler::resumeProbing() {}

void PeerNetworkQualityHandler::noteNetworkSwitch() {}

QCoro::Task<void> PeerNetworkQualityHandler::measureQualityForPeer(Peer peer) {
    Q_UNUSED(peer);
    co_return;
}

QCoro::Task<bool> PeerNetworkQualityHandler::verifyReachable(Peer peer) {
    Q_UNUSED(peer);
    co_return false;
}

void PeerNetworkQualityHandler::noteInboundActivity(const QString& id) {
    Q_UNUSED(id);
}

void PeerNetworkQualityHandler::clearUnreachableVerdict(const QString& id) {
    m_unreachableEpochs.remove(id);
}

int PeerNetworkQualityHandler::consecutiveProbeFailures(const QString& id) const {
    return m_failures.value(id, 0);
}

std::optional<qint64> PeerNetworkQualityHandler::unreachableEpochWatermark(const QString& id) const {
    return m_unreachableEpochs.value(id, std::nullopt);
}

} // namespace tovrin
