// Placeholder bodies: the announcement merge is being written.
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

namespace tovrin {

QString toString(WsPinOverrideDecision decision) {
    switch (decision) {
    case WsPinOverrideDecision::preserve:
        return QStringLiteral("_WsPinOverrideDecision.preserve");
    case WsPinOverrideDecision::releaseAuthoritative:
        return QStringLiteral("_WsPinOverrideDecision.releaseAuthoritative");
    case WsPinOverrideDecision::releaseFallback:
        return QStringLiteral("_WsPinOverrideDecision.releaseFallback");
    }
    return {};
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeer(DeviceAnnouncement announcement) {
    Q_UNUSED(announcement);
    co_return;
}

WsPinOverrideDecision PeerManagerServiceImpl::_evaluateWsPinnedOverride(const QString& id, const Peer& incoming) {
    Q_UNUSED(id);
    Q_UNUSED(incoming);
    return WsPinOverrideDecision::releaseFallback;
}

bool PeerManagerServiceImpl::_shouldPreserveWsChangelogOverride(const QString& id, const Peer& incoming) {
    Q_UNUSED(id);
    Q_UNUSED(incoming);
    return false;
}

bool PeerManagerServiceImpl::_isOnProbation(const QString& id) {
    Q_UNUSED(id);
    return false;
}

std::optional<ProjectCounts> PeerManagerServiceImpl::_maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                                                            const std::optional<ProjectCounts>& existing) {
    return incoming ? incoming : existing;
}

std::optional<ProjectVectorClocks>
PeerManagerServiceImpl::_maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                        const std::optional<ProjectVectorClocks>& existing) {
    return incoming ? incoming : existing;
}

} // namespace tovrin
