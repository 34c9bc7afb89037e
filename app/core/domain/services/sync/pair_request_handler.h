#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// A peer asks this device's user to pair for a project.
struct PairRequestEvent {
    QString requestId;
    QString fromDeviceId;
    QString projectId;
    // Where the requester says its server listens: a hint for dialling the answer back.
    std::optional<QString> fromIp;
    std::optional<qint64> fromPort;

    bool operator==(const PairRequestEvent&) const = default;
};

// Handles "pair_request": acknowledges it on its socket, declines by itself when nobody listens or
// another request still waits for the user, and otherwise publishes it.
class PairRequestHandler {
public:
    virtual ~PairRequestHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
    // Requests for the user, as they arrive; no history.
    virtual Stream<PairRequestEvent> events() const = 0;
    // The user's answer to the pending request has been dealt with.
    virtual void markRequestSettled(const QString& requestId) = 0;
    // The server client that carried one of the recent requests.
    virtual std::optional<QString> clientIdForRequest(const QString& requestId) const = 0;
};

} // namespace tovrin
