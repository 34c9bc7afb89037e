#pragma once

#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Handles "pair_revoked": a peer ends a pairing, received on the sync server.
class PairRevokedHandler {
public:
    virtual ~PairRevokedHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
};

} // namespace tovrin
