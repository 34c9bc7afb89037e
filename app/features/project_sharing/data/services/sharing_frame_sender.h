#pragma once

#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class WebSocketServerService;

// How the owner writes a sharing frame to a joiner: the sharing writer's own text, sent as it stands, so
// both directions carry one key order (the server's envelope would put "timestamp" first).
QCoro::Task<void> sendSharingMessage(std::shared_ptr<WebSocketServerService> server, QString clientId,
                                     WsSyncMessage message);

} // namespace tovrin
