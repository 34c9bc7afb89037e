#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Pushes this device's change-record counts straight to every online peer ("changelog_counts_update")
// and applies the pushes peers send here.
class PeerChangelogNotifier {
public:
    virtual ~PeerChangelogNotifier() = default;

    // Completes once a send has been started for every eligible peer; never fails and never waits for
    // the sends.
    virtual QCoro::Task<void> notifyPeers(LocalDeviceInfo info) = 0;
    // A push that reached this device's server; senderAddress is the connection's remote address. A push
    // whose sender address is unknown is dropped.
    virtual QCoro::Task<void> handleIncomingUpdate(WsMessage message, std::optional<QString> senderAddress) = 0;
    // At quit: no push starts any more, pauses between attempts end at once, and a push in flight ends
    // within its connect time without a graceful close.
    virtual void stop() = 0;
};

} // namespace tovrin
