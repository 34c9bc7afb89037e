#pragma once

#include "core/util/stream.h"

#include <QString>

#include <optional>

namespace tovrin {

// What an incoming sync applied on this device, reported when its client completes.
struct SyncIncomingApplied {
    // Change records this device applied from the client; may be 0.
    qint64 applied = 0;
    std::optional<QString> peerDeviceId;

    bool operator==(const SyncIncomingApplied&) const = default;
};

// Answers sync and pairing frames that peers send over the WebSocket server.
class SyncRequestHandler {
public:
    virtual ~SyncRequestHandler() = default;

    // True while subscribed to incoming WebSocket messages.
    virtual bool isListening() const = 0;
    // Subscribes to incoming messages; restarts when already listening. May throw.
    virtual void start() = 0;
    // Stops listening and ends the clients' sessions, so nothing waits on them any more (quit).
    virtual void stop() = 0;

    // The requester's device id, once per accepted request, before the session streams.
    virtual Stream<std::optional<QString>> onIncomingSyncStarted() const = 0;
    // One element per completed client that had a session.
    virtual Stream<SyncIncomingApplied> onIncomingDataApplied() const = 0;
};

} // namespace tovrin
