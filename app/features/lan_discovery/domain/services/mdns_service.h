#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/value_objects/device_id.h"
#include "core/util/either.h"
#include "core/util/stream.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// One mDNS back-end: browses the local network for the other devices' "_velk-sync._tcp" services and
// advertises this device as "velk-sync-<device id>" with its TXT record. Lives on the main thread for
// the whole run.
class MdnsService {
public:
    virtual ~MdnsService() = default;

    // Starts browsing unless it runs already; every call returns the same stream of parsed announcements.
    virtual Stream<DeviceAnnouncement> startDiscovery() = 0;
    virtual QCoro::Task<void> stopDiscovery() = 0;

    // Publishes this device; completes when the advertisement runs (its failure reaches the caller).
    virtual QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) = 0;
    // Republishes the advertisement with the info's name, port and TXT record.
    virtual QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) = 0;
    virtual QCoro::Task<void> stopAnnouncing() = 0;
    // Publishes again on the current network, also when nothing in the record changed.
    virtual QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) = 0;

    virtual QCoro::Task<void> resolveService(const QString& serviceName) = 0;
    // Restarts the browse (`force` also re-registers where the back-end needs it).
    virtual QCoro::Task<void> refreshDiscovery(bool force) = 0;
    // Re-resolves the services known; the reason is only logged.
    virtual QCoro::Task<void> refreshResolves(const QString& reason) = 0;

    // The device id of every sighting of a known service.
    virtual Stream<QString> peerSeenStream() const = 0;
    // Devices whose service stayed away for the back-end's debounce.
    virtual Stream<DeviceId> onPeerLost() const = 0;
    // The back-end's sockets or channel failed for good.
    virtual Stream<Unit> fatalNetworkEventStream() const = 0;

    // The in-process UDP responder and querier rather than the system's DNS-SD service: it has no
    // browse-only refresh, so a peer-list refresh republishes and runs a query cycle instead.
    virtual bool isLegacyStack() const = 0;
    // Whether a forced rediscovery or a network change must register the advertisement again even when
    // it did not change.
    virtual bool reannouncesUnchangedAdvert() const = 0;
};

} // namespace tovrin
