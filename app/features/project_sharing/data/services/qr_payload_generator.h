#pragma once

#include "core/error/handling/failures.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DiscoveryRepository;
class InviteRepository;
class NetworkInfoService;
class TaggedLogger;
class WebSocketServerService;

// Assembles a fresh offer for a project: a live listener, this device's addresses and a new code.
class QrPayloadGenerator {
public:
    static constexpr int kPreferredPort = 8765;
    // Offers name at most this many addresses (a QR code stays readable).
    static constexpr int kMaxOfferedIps = 3;

    QrPayloadGenerator(std::shared_ptr<WebSocketServerService> server, std::shared_ptr<NetworkInfoService> network,
                       std::shared_ptr<DiscoveryRepository> discovery, std::shared_ptr<InviteRepository> invites,
                       std::shared_ptr<WallClock> clock);

    QCoro::Task<FailureOr<QrPayload>> generate(QString ownerDeviceId, QString ownerDeviceName, QString projectId,
                                               QString projectName);

private:
    QCoro::Task<void> ensureListenerAlive();

    std::shared_ptr<WebSocketServerService> m_server;
    std::shared_ptr<NetworkInfoService> m_network;
    std::shared_ptr<DiscoveryRepository> m_discovery;
    std::shared_ptr<InviteRepository> m_invites;
    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
