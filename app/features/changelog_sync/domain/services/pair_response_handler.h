#pragma once

#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Handles "pair_response": a peer answers this device's pair request, received on the sync server.
class PairResponseHandler {
public:
    virtual ~PairResponseHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
};

} // namespace tovrin
