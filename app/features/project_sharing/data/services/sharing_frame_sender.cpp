/*
 * Sends one sharing message to one client: the message turns itself into JSON, and the task ends
 * once the server's raw send does.
 */
#include "features/project_sharing/data/services/sharing_frame_sender.h"

#include "features/lan_discovery/domain/services/websocket_server_service.h"

namespace tovrin {

QCoro::Task<void> sendSharingMessage(std::shared_ptr<WebSocketServerService> server, QString clientId,
                                     WsSyncMessage message) {
    auto sending = server->sendRawJsonToClient(std::move(clientId), message.toJson());
    co_await std::move(sending);
}

} // namespace tovrin
