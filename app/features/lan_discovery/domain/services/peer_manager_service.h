#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/entities/peer.h"
#include "core/domain/entities/project_maps.h"
#include "core/domain/value_objects/device_id.h"
#include "core/util/stream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// What the caller knows of who sent a message that claims to come from a peer: the remote address of
// the connection it arrived on, and whether the message carried a signature that checked out. A
// message about a tracked peer is believed only when its address has answered a probe with the peer's
// id (an address the peer merely declares is probed first), or when its signature was verified.
struct SenderEvidence {
    std::optional<QString> address;
    bool signatureVerified = false;

    static SenderEvidence fromAddress(QString remoteAddress) { return {std::move(remoteAddress), false}; }
    static SenderEvidence verified() { return {std::nullopt, true}; }
};

// The one list of the other devices this device knows on the local network. Announcements, inbound
// contacts, count pushes and pin messages feed it; it ages silent peers out, probes reachability and
// publishes every change of the list on peersStream. Lives on the main thread for the whole run.
class PeerManagerService {
public:
    virtual ~PeerManagerService() = default;

    // Each event is a fresh list of every peer in registry order; a new listener sees later lists only.
    virtual Stream<QList<Peer>> peersStream() const = 0;
    virtual QList<Peer> allPeers() const = 0;
    // The peers whose status is online, paired or syncing, in registry order.
    virtual QList<Peer> onlinePeers() const = 0;

    // Merges one parsed announcement. Never fails.
    virtual QCoro::Task<void> updatePeer(DeviceAnnouncement announcement) = 0;
    // A sign of life from mDNS without a new announcement.
    virtual QCoro::Task<void> touchLastSeen(DeviceId id) = 0;
    // An inbound WebSocket message that names its sender; address is the connection's remote address.
    virtual QCoro::Task<void> notePeerContact(DeviceId id, std::optional<QString> deviceName, QString address,
                                              std::optional<int> port,
                                              std::optional<QString> messageType = std::nullopt,
                                              std::optional<QStringList> projectIds = std::nullopt,
                                              bool signatureVerified = false) = 0;
    // An mDNS service loss, after its debounce.
    virtual QCoro::Task<void> handlePeerLostViaMdns(DeviceId id) = 0;
    virtual QCoro::Task<void> removePeer(DeviceId id, QString reason) = 0;
    // One prune pass; the number of peers removed.
    virtual QCoro::Task<int> pruneExpiredPeers() = 0;
    // One reachability cycle.
    virtual QCoro::Task<void> refreshNetworkQuality() = 0;
    virtual QCoro::Task<void> onNetworkChanged(QStringList currentLocalIps = {}, bool isNetworkSwitch = false) = 0;

    // A count push received over WebSocket. Its pin is the sender's word only and is never stored.
    virtual QCoro::Task<void> updatePeerChangelogCounts(
        DeviceId id, ProjectCounts counts, std::optional<qint64> lastChangeAt, std::optional<QString> changelogDeviceId,
        std::optional<ProjectCounts> localMaxIndex, std::optional<ProjectVectorClocks> localMaxIndexVclock,
        std::optional<QStringList> projectIds, std::optional<QString> pinnedDeviceId, SenderEvidence sender) = 0;
    // A global "pin_changed" message; none means the peer has no pin.
    virtual QCoro::Task<void> updatePeerPinnedDeviceId(DeviceId id, std::optional<QString> pinnedDeviceId,
                                                       SenderEvidence sender) = 0;
    // A per-project "pin_changed" message.
    virtual QCoro::Task<void> updatePeerRemotePinnedForProject(DeviceId id, QString projectId,
                                                               std::optional<QString> pinnedDeviceId,
                                                               SenderEvidence sender) = 0;
    // An address that a completed, identity-confirmed handshake proved to belong to the device.
    virtual void markPeerAddressVerified(DeviceId id, QString address) = 0;
    // Whether a message that claims to come from the tracked peer is believed, by the same rule the
    // registry's own updates follow (a declared address is probed first; a refusal is logged and the
    // peer probed, once per peer a minute). An untracked peer is never believed. `operation` names the
    // caller in that log line.
    virtual QCoro::Task<bool> acceptsSender(DeviceId id, SenderEvidence sender, QString operation) = 0;

    // The first peer in registry order announcing the code (ignoring case), or none.
    virtual std::optional<Peer> findPeerByInviteCode(const QString& code) const = 0;
    // The peers offering the project, leaving out those admitted on probation.
    virtual QList<Peer> getPeersWithProject(const QString& projectId) const = 0;
};

} // namespace tovrin
