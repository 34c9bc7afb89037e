#pragma once

namespace tovrin {

// Answers sync and pairing frames that peers send over the WebSocket server.
class SyncRequestHandler {
public:
    virtual ~SyncRequestHandler() = default;

    // True while subscribed to incoming WebSocket messages.
    virtual bool isListening() const = 0;
    // Subscribes to incoming messages and client disconnects; may throw.
    virtual void start() = 0;
};

} // namespace tovrin
