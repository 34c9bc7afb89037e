/*
 * Builds and rewrites the record of a known peer and answers questions about it from its fields
 * alone. A record starts in fromAnnouncement or synthetic, and copyWith lays a set of changes over
 * a copy of it. The queries go from the more specific data to the less specific: candidate
 * addresses before the primary one, a per-project pin before the global one. Those that depend on
 * age take now from the caller, so no clock is read here.
 */
#include "core/domain/entities/peer.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// For plain fields. An absent change leaves the field alone, so false, 0 and an empty list can be
// set like other values.
template <typename T>
void applyChange(T& field, const std::optional<T>& change) {
    if (change) {
        field = *change;
    }
}

// For fields that are optional themselves: the overload above would deduce T once as the optional
// and once as its content, which does not compile. Absent means keep here too, so this cannot
// empty a field.
template <typename T>
void applyChange(std::optional<T>& field, const std::optional<T>& change) {
    if (change) {
        field = change;
    }
}

// Not older than the fresh window before now: exactly 180 s still counts.
bool isFreshAt(const DateTime& at, const DateTime& now) {
    // A time later than now also passes, so a clock set back does not make an address stale.
    return !at.isBefore(now.subtract(std::chrono::seconds(Peer::kFreshAddressSeconds)));
}

} // namespace

QString toString(PeerStatus status) {
    switch (status) {
    case PeerStatus::online:
        return QStringLiteral("PeerStatus.online");
    case PeerStatus::paired:
        return QStringLiteral("PeerStatus.paired");
    case PeerStatus::syncing:
        return QStringLiteral("PeerStatus.syncing");
    case PeerStatus::offline:
        return QStringLiteral("PeerStatus.offline");
    case PeerStatus::error:
        return QStringLiteral("PeerStatus.error");
    }
    // Reached only by a value outside the enum. Without a default case a compiler can warn when an
    // enumerator is not handled.
    return QStringLiteral("PeerStatus.error");
}

QString toString(NetworkQualitySize size) {
    switch (size) {
    case NetworkQualitySize::small:
        return QStringLiteral("NetworkQualitySize.small");
    case NetworkQualitySize::medium:
        return QStringLiteral("NetworkQualitySize.medium");
    case NetworkQualitySize::large:
        return QStringLiteral("NetworkQualitySize.large");
    }
    return QStringLiteral("NetworkQualitySize.medium");
}

QString toString(InboundBlockCause cause) {
    switch (cause) {
    case InboundBlockCause::firewallRuleMissing:
        return QStringLiteral("InboundBlockCause.firewallRuleMissing");
    case InboundBlockCause::firewallBlockRule:
        return QStringLiteral("InboundBlockCause.firewallBlockRule");
    case InboundBlockCause::blockedElsewhere:
        return QStringLiteral("InboundBlockCause.blockedElsewhere");
    }
    return QStringLiteral("InboundBlockCause.blockedElsewhere");
}

// A status added to the enum counts as not online until it is listed here.
bool isOnlineLike(PeerStatus status) {
    return status == PeerStatus::online || status == PeerStatus::paired || status == PeerStatus::syncing;
}

Peer Peer::fromAnnouncement(const DeviceAnnouncement& announcement, PeerStatus status, double networkQuality) {
    Peer peer;
    peer.id = DeviceId(announcement.deviceId);
    peer.peerName = announcement.deviceName;
    peer.userId = announcement.userId;
    peer.platform = peerPlatformFromDeviceName(announcement.deviceName);
    peer.status = status;
    peer.lastSeen = announcement.receivedAt;
    peer.ipAddress = announcement.ipAddress;
    peer.candidateIpAddresses =
        announcement.candidateIps.isEmpty() ? QStringList{announcement.ipAddress} : announcement.candidateIps;
    peer.port = announcement.port;
    peer.projectIds = announcement.projectIds;
    peer.peerSchemaVersion = announcement.schemaVer;
    peer.networkQuality = networkQuality;
    peer.inviteCode = announcement.inviteCode;
    peer.changelogCounts = announcement.changelogCounts;
    peer.lastChangeAt = announcement.lastChangeAt;
    peer.remotePinnedDeviceId = announcement.pinnedDeviceId;
    peer.remotePinnedDevicesByProject = announcement.pinnedDevicesByProject;
    peer.lastAnnouncedAt = announcement.announcedAt;
    peer.announcementEpoch = announcement.annEpoch;
    peer.projectManifestHash = announcement.projHash;
    peer.projectManifestConsistent = announcement.projHashMatches;
    peer.localMaxIndex = announcement.clLmax;
    peer.changelogDeviceId = announcement.clDevId;
    peer.changelogDeviceIdLegacy = announcement.clDevIdLeg;
    peer.lastEvidenceSource = announcement.source;
    for (const QString& address : announcement.txtCandidateIps) {
        // Each address ages from the receipt of the announcement, not from the time the
        // announcement itself carries.
        peer.txtDeclaredIps.insert(address, announcement.receivedAt);
    }
    return peer;
}

Peer Peer::synthetic(const DeviceId& id, const DateTime& now) {
    Peer peer;
    peer.id = id;
    peer.peerName = id.value();
    peer.userId = QStringLiteral("sync-request");
    peer.platform = PeerPlatform::unknown;
    peer.status = PeerStatus::online;
    peer.lastSeen = now;
    // No candidates are set on this record, so connectIps returns just this address.
    peer.ipAddress = QStringLiteral("0.0.0.0");
    peer.port = 0;
    peer.peerSchemaVersion = 3;
    return peer;
}

// Fields without an entry in PeerChanges, such as id, peerName and inviteCode, carry over
// unchanged.
Peer Peer::copyWith(const PeerChanges& changes) const {
    Peer copy = *this;
    applyChange(copy.status, changes.status);
    applyChange(copy.lastSeen, changes.lastSeen);
    applyChange(copy.ipAddress, changes.ipAddress);
    applyChange(copy.candidateIpAddresses, changes.candidateIpAddresses);
    applyChange(copy.port, changes.port);
    applyChange(copy.projectIds, changes.projectIds);
    applyChange(copy.networkQuality, changes.networkQuality);
    applyChange(copy.changelogCounts, changes.changelogCounts);
    applyChange(copy.lastChangeAt, changes.lastChangeAt);
    applyChange(copy.remotePinnedDeviceId, changes.remotePinnedDeviceId);
    // Runs after the set above, so clearing wins when both are given.
    if (changes.clearRemotePinnedDeviceId) {
        copy.remotePinnedDeviceId.reset();
    }
    applyChange(copy.remotePinnedDevicesByProject, changes.remotePinnedDevicesByProject);
    applyChange(copy.remotePinConfirmedNull, changes.remotePinConfirmedNull);
    applyChange(copy.remotePinConfirmedNullByProject, changes.remotePinConfirmedNullByProject);
    applyChange(copy.lastAnnouncedAt, changes.lastAnnouncedAt);
    applyChange(copy.announcementEpoch, changes.announcementEpoch);
    applyChange(copy.projectManifestHash, changes.projectManifestHash);
    applyChange(copy.projectManifestConsistent, changes.projectManifestConsistent);
    applyChange(copy.localMaxIndex, changes.localMaxIndex);
    applyChange(copy.localMaxIndexVclock, changes.localMaxIndexVclock);
    applyChange(copy.changelogDeviceId, changes.changelogDeviceId);
    applyChange(copy.probeUnreachable, changes.probeUnreachable);
    applyChange(copy.lastEvidenceSource, changes.lastEvidenceSource);
    applyChange(copy.pendingVerification, changes.pendingVerification);
    applyChange(copy.verifiedIpAddress, changes.verifiedIpAddress);
    applyChange(copy.verifiedIpAt, changes.verifiedIpAt);
    applyChange(copy.recentIpAddresses, changes.recentIpAddresses);
    applyChange(copy.txtDeclaredIps, changes.txtDeclaredIps);
    return copy;
}

QStringList Peer::connectIps() const {
    return candidateIpAddresses.isEmpty() ? QStringList{ipAddress} : candidateIpAddresses;
}

// The bound limits only what is added: three announced addresses leave room for one recent one,
// while five announced addresses are all returned.
QStringList Peer::dialIps(const DateTime& now) const {
    if (recentIpAddresses.isEmpty()) {
        return connectIps();
    }
    QStringList addresses = connectIps();
    std::vector<std::pair<QString, DateTime>> recent;
    recent.reserve(static_cast<std::size_t>(recentIpAddresses.size()));
    for (auto it = recentIpAddresses.cbegin(); it != recentIpAddresses.cend(); ++it) {
        recent.emplace_back(it.key(), it.value());
    }
    // Newest first matters because the loop below stops at the bound. The map yields addresses in
    // key order and the stable sort keeps that order among equal times, so ties always come out
    // the same way.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const auto& left, const auto& right) { return left.second.isAfter(right.second); });
    for (const auto& [address, at] : recent) {
        if (addresses.size() >= kDialListBound) {
            break;
        }
        // An address already in the list is not added twice. With now at 1000 s, one used at 820 s
        // still counts and one used at 819 s is skipped.
        if (isFreshAt(at, now) && !addresses.contains(address)) {
            addresses.append(address);
        }
    }
    return addresses;
}

bool Peer::isTxtDeclared(const QString& address, const DateTime& now) const {
    const auto found = txtDeclaredIps.constFind(address);
    return found != txtDeclaredIps.cend() && isFreshAt(found.value(), now);
}

bool Peer::hasProject(const QString& projectId) const {
    // The key alone decides, so a project with a count of 0 is still found.
    return projectIds.contains(projectId) || (changelogCounts && changelogCounts->contains(projectId));
}

// With a pin d1 for project A, project B confirmed without pin and the global pin d9, A gives d1,
// B gives none and C gives d9. A per-project pin is looked up first, so it wins even over a
// confirmation for the same project.
std::optional<QString> Peer::remotePinnedForProject(const QString& projectId) const {
    if (remotePinnedDevicesByProject) {
        const auto found = remotePinnedDevicesByProject->constFind(projectId);
        if (found != remotePinnedDevicesByProject->cend()) {
            return found.value();
        }
    }
    if (remotePinConfirmedNullByProject && remotePinConfirmedNullByProject->value(projectId, false)) {
        return std::nullopt;
    }
    return remotePinnedDeviceId;
}

bool Peer::hasInviteCode(const QString& code) const {
    return inviteCode && inviteCode->toUpper() == code.toUpper();
}

bool Peer::hasFreshVerifiedIp(const DateTime& now) const {
    if (!verifiedIpAddress || !verifiedIpAt) {
        return false;
    }
    // The cast drops the fraction: 179.9 s becomes 179 and is fresh, 180 s is not. isFreshAt
    // differs, as exactly 180 s passes there.
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(now.difference(*verifiedIpAt)).count();
    return seconds < kFreshAddressSeconds;
}

} // namespace tovrin
