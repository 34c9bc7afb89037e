#pragma once

#include "core/domain/entities/peer.h"
#include "core/error/handling/failures.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/either.h"
#include "core/util/stream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// What the pin signals need of discovery and of this device's WebSocket server: the clients connected
// now, the peers found, this device's announcement and whether discovery can see at all. Discovery
// implements it.
class PinSignalLink {
public:
    virtual ~PinSignalLink() = default;

    // ---- this device's server ----
    // The bound port; none before the server listens.
    virtual std::optional<int> serverPort() const = 0;
    virtual int connectedClientsCount() const = 0;
    virtual bool isClientConnected(const QString& clientId) const = 0;
    // Sends to every open client; races with closing clients are skipped.
    virtual QCoro::Task<void> broadcast(WsMessage message) = 0;
    // Sends to one client; an unknown client is skipped, a failing send throws.
    virtual QCoro::Task<void> sendToClient(QString clientId, WsMessage message) = 0;
    // The ids of newly connected clients.
    virtual Stream<QString> clientConnected() const = 0;

    // ---- discovery ----
    // Re-announces this device when its announcement changed; may fail.
    virtual QCoro::Task<void> republishNow() = 0;
    // A throttled refresh of the peer list; may fail.
    virtual QCoro::Task<void> refreshPeerDiscovery() = 0;
    // Every peer the registry holds now.
    virtual QCoro::Task<FailureOr<QList<Peer>>> getDiscoveredPeers() = 0;
    // The project ids of this device's current announcement; none before the first announcement.
    virtual QStringList advertisedProjectIds() const = 0;
    // This device cannot use discovery now (saturated, settling after a reset, or no local address).
    virtual bool isBlind() const = 0;
    virtual bool hasNoLocalAddress() const = 0;
};

} // namespace tovrin
