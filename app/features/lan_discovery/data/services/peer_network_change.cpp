// Placeholder bodies: pruning and network-change handling are being written.
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

namespace tovrin {

QCoro::Task<int> PeerManagerServiceImpl::pruneExpiredPeers() {
    co_return m_pruneHandler->pruneExpiredPeers();
}

QCoro::Task<void> PeerManagerServiceImpl::onNetworkChanged(QStringList currentLocalIps, bool isNetworkSwitch) {
    Q_UNUSED(currentLocalIps);
    Q_UNUSED(isNetworkSwitch);
    co_return;
}

void PeerManagerServiceImpl::runOffSubnetEviction(const QStringList& localIps) {
    Q_UNUSED(localIps);
}

void PeerManagerServiceImpl::scheduleOffSubnetRecheck(std::chrono::milliseconds delay) {
    Q_UNUSED(delay);
}

} // namespace tovrin
