#pragma once

#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

// What an acknowledged send achieved: whether the acknowledgement came in time, and whether the frame
// was written to a connected socket at all.
struct AckAwareSendResult {
    bool acked = false;
    bool delivered = false;

    bool operator==(const AckAwareSendResult&) const = default;
};

// Delivers one pairing or pin message over a short outgoing connection to a peer's WebSocket server,
// outside any sync session. Neither operation fails to its caller. Texts are taken by value: the
// coroutines run on after the caller's temporaries are gone.
class PinChangedOutgoingSender {
public:
    static constexpr int kDefaultMaxAttempts = 5;

    virtual ~PinChangedOutgoingSender() = default;

    // Dials, writes the message as one text frame, lets it flush and closes; retried with jittered
    // pauses. True when one attempt got that far; false when every attempt failed.
    virtual QCoro::Task<bool> send(QString host, WsMessage message, int port,
                                   std::optional<int> maxAttemptsOverride = std::nullopt) = 0;

    // Sends the message and waits briefly for a frame of type `ackType` naming `requestId`; the
    // connection then stays open a while and every other frame the peer writes on it goes to
    // onOtherFrame. When the dial or the write fails, falls back to send() (never acked).
    virtual QCoro::Task<AckAwareSendResult> sendAwaitingAck(QString requestId, QString ackType, QString host,
                                                            std::optional<int> maxAttemptsOverride, WsMessage message,
                                                            std::function<void(const WsMessage&)> onOtherFrame,
                                                            int port) = 0;
};

} // namespace tovrin
