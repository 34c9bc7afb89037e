// Placeholder bodies: contact, loss and verified addresses are being written.
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

namespace tovrin {

QCoro::Task<void> PeerManagerServiceImpl::notePeerContact(DeviceId id, std::optional<QString> deviceName,
                                                          QString address, std::optional<int> port,
                                                          std::optional<QString> messageType,
                                                          std::optional<QStringList> projectIds,
                                                          bool signatureVerified) {
    Q_UNUSED(id);
    Q_UNUSED(deviceName);
    Q_UNUSED(address);
    Q_UNUSED(port);
    Q_UNUSED(messageType);
    Q_UNUSED(projectIds);
    Q_UNUSED(signatureVerified);
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::handlePeerLostViaMdns(DeviceId id) {
    Q_UNUSED(id);
    co_return;
}

void PeerManagerServiceImpl::markPeerAddressVerified(DeviceId id, QString address) {
    Q_UNUSED(id);
    Q_UNUSED(address);
}

} // namespace tovrin
