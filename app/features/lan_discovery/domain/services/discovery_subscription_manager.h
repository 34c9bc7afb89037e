#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/util/stream.h"

namespace tovrin {

// Wires running discovery together: the back-end's announcements, sightings and losses and every
// frame reaching the WebSocket server feed the peer registry; keeps the browse fresh with a periodic
// refresh, warm-up re-browses and a refresh whenever the shape of the peer list changes.
class DiscoverySubscriptionManager {
public:
    virtual ~DiscoverySubscriptionManager() = default;

    // Subscribes everything; the stream is the back-end's announcements of the browse just started.
    virtual void setup(Stream<DeviceAnnouncement> announcements) = 0;
    // Cancels every subscription and timer.
    virtual void cancelAll() = 0;
};

} // namespace tovrin
