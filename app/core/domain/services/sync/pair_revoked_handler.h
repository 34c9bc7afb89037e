#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// A peer no longer pins this device for a project.
struct PairRevokedEvent {
    QString fromDeviceId;
    QString projectId;
    QString reason;

    bool operator==(const PairRevokedEvent&) const = default;
};

// Handles "pair_revoked": a peer ends a pairing, received on the sync server.
class PairRevokedHandler {
public:
    virtual ~PairRevokedHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
    // Revocations from their real senders; no history.
    virtual Stream<PairRevokedEvent> events() const = 0;
};

} // namespace tovrin
