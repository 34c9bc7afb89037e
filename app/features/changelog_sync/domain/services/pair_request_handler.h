#pragma once

#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Handles "pair_request": a peer asks to be paired for a project, received on the sync server.
class PairRequestHandler {
public:
    virtual ~PairRequestHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
};

} // namespace tovrin
