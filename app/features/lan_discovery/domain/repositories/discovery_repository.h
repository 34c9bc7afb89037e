#pragma once

#include "core/domain/entities/peer.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// LAN discovery: the announcement of this device, the peers found, and the WebSocket server peers
// connect to.
class DiscoveryRepository {
public:
    virtual ~DiscoveryRepository() = default;

    // True between a successful start of discovery and its clean-up.
    virtual bool isDiscoveryStarted() const = 0;

    // Stops refreshing peers while the application is away; does nothing unless started and not paused.
    virtual QCoro::Task<void> pauseDiscoveryRefresh() = 0;
    // Undoes the pause and refreshes the peers at once; may fail.
    virtual QCoro::Task<void> resumeDiscoveryRefresh() = 0;
    // When discovery is started, checks the WebSocket server and rebinds it if needed; may fail.
    virtual QCoro::Task<void> ensureServerListening(QString reason) = 0;
    // Handles a change of the network as discovery does on its own; may fail.
    virtual QCoro::Task<void> handleNetworkChanged() = 0;
    // A soft restart of discovery: checks the server, re-announces when the advert moved, restarts the
    // browse and re-probes the peers. Nothing while not started or while refresh is paused; a caller
    // during a run shares it. May fail.
    virtual QCoro::Task<void> forceRediscovery() = 0;

    // The device id in the current local announcement, none while there is no announcement.
    virtual std::optional<QString> localAnnouncementId() const = 0;
    // The peers the peer registry holds now.
    virtual QList<Peer> peers() const = 0;

    // Withdraws a project (and its change-record count) from this device's announcement; nothing
    // while discovery is not active. The defaults complete at once, as for discovery that never starts.
    virtual QCoro::Task<void> removeProjectFromAnnouncement(QString projectId) = 0;
    // Publishes the current announcement shortly, when it changed; completes after publishing and
    // never fails.
    virtual QCoro::Task<void> republishNow() = 0;
};

} // namespace tovrin
