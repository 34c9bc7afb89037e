#pragma once

#include "core/shared/sync_protocol/ws_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Handles "pin_changed": a peer announces whom it pins, received on the sync server.
class PinChangedHandler {
public:
    virtual ~PinChangedHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
};

} // namespace tovrin
