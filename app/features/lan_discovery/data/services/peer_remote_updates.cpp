// Placeholder bodies: the WebSocket updates and lookups are being written.
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

namespace tovrin {

QCoro::Task<void> PeerManagerServiceImpl::touchLastSeen(DeviceId id) {
    Q_UNUSED(id);
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeerChangelogCounts(
    DeviceId id, ProjectCounts counts, std::optional<qint64> lastChangeAt, std::optional<QString> changelogDeviceId,
    std::optional<ProjectCounts> localMaxIndex, std::optional<ProjectVectorClocks> localMaxIndexVclock,
    std::optional<QStringList> projectIds, std::optional<QString> pinnedDeviceId, SenderEvidence sender) {
    Q_UNUSED(id);
    Q_UNUSED(counts);
    Q_UNUSED(lastChangeAt);
    Q_UNUSED(changelogDeviceId);
    Q_UNUSED(localMaxIndex);
    Q_UNUSED(localMaxIndexVclock);
    Q_UNUSED(projectIds);
    Q_UNUSED(pinnedDeviceId);
    Q_UNUSED(sender);
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeerPinnedDeviceId(DeviceId id, std::optional<QString> pinnedDeviceId,
                                                                   SenderEvidence sender) {
    Q_UNUSED(id);
    Q_UNUSED(pinnedDeviceId);
    Q_UNUSED(sender);
    co_return;
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeerRemotePinnedForProject(DeviceId id, QString projectId,
                                                                           std::optional<QString> pinnedDeviceId,
                                                                           SenderEvidence sender) {
    Q_UNUSED(id);
    Q_UNUSED(projectId);
    Q_UNUSED(pinnedDeviceId);
    Q_UNUSED(sender);
    co_return;
}

PeerManagerServiceImpl::Promotion PeerManagerServiceImpl::promoteOnWsEvidence(const Peer& current) {
    return {current, false};
}

void PeerManagerServiceImpl::recordPinOverride(const QString& id, std::optional<qint64> epoch) {
    Q_UNUSED(id);
    Q_UNUSED(epoch);
}

std::optional<Peer> PeerManagerServiceImpl::findPeerByInviteCode(const QString& code) const {
    Q_UNUSED(code);
    return std::nullopt;
}

QList<Peer> PeerManagerServiceImpl::getPeersWithProject(const QString& projectId) const {
    Q_UNUSED(projectId);
    return {};
}

} // namespace tovrin
