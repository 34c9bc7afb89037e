#pragma once

#include "features/lan_discovery/domain/services/peer_manager_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class DiscoveryRepository;

// The frame the server's dispatch is handing on right now, with the remote address the server reported
// with it: the handlers read their evidence before anything waits, so this is the frame's own address
// even when its client has left since.
struct DispatchedFrameSender {
    std::optional<QString> clientId;
    std::optional<QString> address;
};

// Whether a pairing or pin frame that names a device really comes from it, asked of the peer registry's
// one sender rule with the connection's remote address as evidence.
class PairingSenderCheck {
public:
    // The remote address of a server client, none once it has gone.
    using RemoteAddressOf = std::function<std::optional<QString>(const QString& clientId)>;

    PairingSenderCheck(std::shared_ptr<DiscoveryRepository> discovery, RemoteAddressOf remoteAddressOf);

    // Read when the frame is handled, before anything waits: the client may leave meanwhile.
    SenderEvidence evidenceFor(const QString& clientId) const;
    QCoro::Task<bool> accepts(QString peerId, SenderEvidence evidence, QString operation);

private:
    std::shared_ptr<DiscoveryRepository> m_discovery;
    RemoteAddressOf m_remoteAddressOf;
};

} // namespace tovrin
