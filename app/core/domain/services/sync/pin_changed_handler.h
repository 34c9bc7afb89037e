#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// A peer's pin as it announced it.
struct PinChangedEvent {
    QString peerId;
    std::optional<QString> newPinnedDeviceId;
    qint64 ts = 0;
    // The sender, which this device pins, no longer pins this device.
    bool shouldAutoUnpair = false;
    // None for the global pin.
    std::optional<QString> projectId;
    // A global pin naming a device, from a sender that never sent a per-project pin.
    bool fromOldBuild = false;

    bool operator==(const PinChangedEvent&) const = default;
};

// Handles "pin_changed": pushed to this device's server (sender id = the server client id) or heard by
// the pin-state probe (sender id "probe:" followed by the probed peer's device id).
class PinChangedHandler {
public:
    static constexpr char kProbePrefix[] = "probe:";

    virtual ~PinChangedHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
    // Pins accepted from their real senders; no history.
    virtual Stream<PinChangedEvent> events() const = 0;
};

} // namespace tovrin
