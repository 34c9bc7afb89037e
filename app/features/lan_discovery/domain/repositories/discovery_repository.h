#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/discovery/project_announcement_service.h"
#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "core/util/stream.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// LAN discovery: the announcement of this device, the peers found, and the WebSocket server peers
// connect to. Everything but start and stop does nothing, or completes at once, while discovery is
// not started; no repair operation fails to its caller. Withdrawing a project and republishing come
// from ProjectAnnouncementService, the part other features use.
class DiscoveryRepository : public ProjectAnnouncementService {
public:
    virtual ~DiscoveryRepository() = default;

    // Starts the server, announces the info with the bound port, starts browsing and the subscriptions;
    // the registry's stream of peer lists. A failed start cleans everything up again.
    virtual QCoro::Task<FailureOr<Stream<QList<Peer>>>> startDiscovery(LocalDeviceInfo info) = 0;
    virtual QCoro::Task<FailureOr<Unit>> stopDiscovery() = 0;

    // True between a successful start of discovery and its clean-up.
    virtual bool isDiscoveryStarted() const = 0;

    // Stops the self-repairs while the application is away; does nothing unless started and not paused.
    virtual QCoro::Task<void> pauseDiscoveryRefresh() = 0;
    // Undoes the pause and refreshes the peers at once.
    virtual QCoro::Task<void> resumeDiscoveryRefresh() = 0;
    // When discovery is started, checks the WebSocket server and rebinds it if needed.
    virtual QCoro::Task<void> ensureServerListening(QString reason) = 0;
    // Handles a change of the network: re-announces on the current addresses, refreshes the browse and
    // re-probes the peers; runs never overlap.
    virtual QCoro::Task<void> handleNetworkChanged() = 0;
    // A soft restart of discovery: checks the server, re-announces when the advert moved, restarts the
    // browse and re-probes the peers. Nothing while not started or while refresh is paused; a caller
    // during a run shares it.
    virtual QCoro::Task<void> forceRediscovery() = 0;
    // A throttled refresh of the peer list; callers during a refresh share it.
    virtual QCoro::Task<void> refreshPeerDiscovery() = 0;
    // Pushes this device's change-record counts to the online peers.
    virtual QCoro::Task<void> notifyPeersOfMetadataUpdate() = 0;

    // One event per network-change run that moved this device's primary address.
    virtual Stream<Unit> localNetworkChangedStream() const = 0;

    // The device id in the current local announcement, none while there is no announcement.
    virtual std::optional<QString> localAnnouncementId() const = 0;
    // What this device announces now, none while there is no announcement.
    virtual std::optional<LocalDeviceInfo> currentAnnouncement() const = 0;
    // The peers the peer registry holds now, all of them.
    virtual QList<Peer> currentPeers() const = 0;
    virtual QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() = 0;
    virtual QCoro::Task<FailureOr<QList<Peer>>> getPeersWithProject(QString projectId) = 0;

    // The announcement, through the announcement manager.
    virtual QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) = 0;
    virtual QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) = 0;
    virtual QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> inviteCode) = 0;
    // One combined publish after a project was shared: the project and the stored pin.
    virtual QCoro::Task<void> applyShareCompletionBatch(QString projectId, std::optional<QString> requestedPin) = 0;

    // Pin news and proven addresses, through the peer registry.
    virtual QCoro::Task<void> updatePeerPinnedDeviceId(QString peerId, std::optional<QString> pinnedDeviceId,
                                                       SenderEvidence sender) = 0;
    virtual QCoro::Task<void> updatePeerRemotePinnedForProject(QString peerId, QString projectId,
                                                               std::optional<QString> pinnedDeviceId,
                                                               SenderEvidence sender) = 0;
    virtual void markPeerAddressVerified(QString peerId, QString address) = 0;
    // Whether the peer registry believes a message that claims to come from the peer
    // (PeerManagerService::acceptsSender).
    virtual QCoro::Task<bool> acceptsSender(QString peerId, SenderEvidence sender, QString operation) = 0;
};

} // namespace tovrin
