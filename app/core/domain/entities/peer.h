#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/project_maps.h"
#include "core/domain/value_objects/device_id.h"
#include "core/util/date_time.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// How the registry lists a peer. online, paired and syncing count as online.
enum class PeerStatus { online, paired, syncing, offline, error };

// The three sizes of the network-quality indicator, smallest first.
enum class NetworkQualitySize { small, medium, large };

// Why inbound access to this device is blocked.
enum class InboundBlockCause { firewallRuleMissing, firewallBlockRule, blockedElsewhere };

// "PeerStatus.online", "NetworkQualitySize.small", "InboundBlockCause.blockedElsewhere".
QString toString(PeerStatus status);
QString toString(NetworkQualitySize size);
QString toString(InboundBlockCause cause);

// Whether a peer in this status counts as reachable now.
bool isOnlineLike(PeerStatus status);

// The changes one copyWith makes: an absent entry keeps the old value (also for fields that are
// themselves optional: none of them can be cleared this way, except the global remote pin through
// clearRemotePinnedDeviceId).
struct PeerChanges {
    std::optional<PeerStatus> status;
    std::optional<DateTime> lastSeen;
    std::optional<QString> ipAddress;
    std::optional<QStringList> candidateIpAddresses;
    std::optional<int> port;
    std::optional<QStringList> projectIds;
    std::optional<double> networkQuality;
    std::optional<ProjectCounts> changelogCounts;
    std::optional<qint64> lastChangeAt;
    std::optional<QString> remotePinnedDeviceId;
    bool clearRemotePinnedDeviceId = false;
    std::optional<ProjectPins> remotePinnedDevicesByProject;
    std::optional<bool> remotePinConfirmedNull;
    std::optional<QMap<QString, bool>> remotePinConfirmedNullByProject;
    std::optional<DateTime> lastAnnouncedAt;
    std::optional<qint64> announcementEpoch;
    std::optional<QString> projectManifestHash;
    std::optional<bool> projectManifestConsistent;
    std::optional<ProjectCounts> localMaxIndex;
    std::optional<ProjectVectorClocks> localMaxIndexVclock;
    std::optional<QString> changelogDeviceId;
    std::optional<bool> probeUnreachable;
    std::optional<AnnouncementSource> lastEvidenceSource;
    std::optional<bool> pendingVerification;
    std::optional<QString> verifiedIpAddress;
    std::optional<DateTime> verifiedIpAt;
    std::optional<QMap<QString, DateTime>> recentIpAddresses;
    std::optional<QMap<QString, DateTime>> txtDeclaredIps;
};

// Another device on the local network, as the peer registry holds it and everything else reads it.
// An immutable value: every change makes a new one through copyWith; equal when every field is.
struct Peer {
    // How long a recently used or TXT-declared address, and a verified address, stay fresh.
    static constexpr qint64 kFreshAddressSeconds = 180;
    // recentIpAddresses are added to the dial list up to this many addresses in all.
    static constexpr int kDialListBound = 4;

    DeviceId id;
    QString peerName;
    QString userId;
    PeerPlatform platform = PeerPlatform::unknown;
    PeerStatus status = PeerStatus::online;
    DateTime lastSeen;
    QString ipAddress;
    QStringList candidateIpAddresses;
    int port = 0;
    QStringList projectIds;
    int peerSchemaVersion = 0;
    std::optional<double> networkQuality;
    // Shown on the peer's device card; nothing in discovery sets it.
    std::optional<QString> errorMessage;
    std::optional<QString> inviteCode;
    std::optional<ProjectCounts> changelogCounts;
    std::optional<qint64> lastChangeAt;
    std::optional<QString> remotePinnedDeviceId;
    std::optional<ProjectPins> remotePinnedDevicesByProject;
    bool remotePinConfirmedNull = false;
    std::optional<QMap<QString, bool>> remotePinConfirmedNullByProject;
    std::optional<DateTime> lastAnnouncedAt;
    std::optional<qint64> announcementEpoch;
    std::optional<QString> projectManifestHash;
    std::optional<bool> projectManifestConsistent;
    std::optional<ProjectCounts> localMaxIndex;
    std::optional<ProjectVectorClocks> localMaxIndexVclock;
    std::optional<QString> changelogDeviceId;
    std::optional<QString> changelogDeviceIdLegacy;
    bool probeUnreachable = false;
    AnnouncementSource lastEvidenceSource = AnnouncementSource::mdns;
    bool pendingVerification = false;
    std::optional<QString> verifiedIpAddress;
    std::optional<DateTime> verifiedIpAt;
    QMap<QString, DateTime> recentIpAddresses;
    QMap<QString, DateTime> txtDeclaredIps;

    bool operator==(const Peer&) const = default;

    // A new peer from an announcement, with the registry's status and quality.
    static Peer fromAnnouncement(const DeviceAnnouncement& announcement, PeerStatus status, double networkQuality);
    // The record of a requester that discovery does not know (the sync server builds one).
    static Peer synthetic(const DeviceId& id, const DateTime& now);

    Peer copyWith(const PeerChanges& changes) const;

    // The announced addresses, or just the primary one when none are announced.
    QStringList connectIps() const;
    // The addresses to try, in order: connectIps, then recently used addresses seen within 180 s of now,
    // newest first, while the list holds fewer than four.
    QStringList dialIps(const DateTime& now) const;
    // The peer declared the address in its TXT record no more than 180 s before now.
    bool isTxtDeclared(const QString& address, const DateTime& now) const;

    bool hasProject(const QString& projectId) const;
    // The per-project pin, else none when the project is confirmed without pin, else the global pin.
    std::optional<QString> remotePinnedForProject(const QString& projectId) const;
    // The announced invite code equals the code, ignoring case.
    bool hasInviteCode(const QString& code) const;
    // A verified address, proven fewer than 180 whole seconds before now.
    bool hasFreshVerifiedIp(const DateTime& now) const;
};

} // namespace tovrin
