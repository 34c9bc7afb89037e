#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Tells peers whom this device pins: a "pin_changed" to every client of this device's server and to the
// newly and the previously pinned device, with timed redelivery for those it cannot reach.
class SyncPinChangedBroadcaster {
public:
    virtual ~SyncPinChangedBroadcaster() = default;

    // Completes when the flush that carries this request has ended, whether it reached anyone or not;
    // never fails. Absent projectId is the global pin. bypassDedup sends even when the same state went
    // to the same target moments ago.
    virtual QCoro::Task<void> broadcastPinChanged(std::optional<QString> newPinnedDeviceId,
                                                  std::optional<QString> projectId = std::nullopt,
                                                  std::optional<QString> previousPinnedDeviceId = std::nullopt,
                                                  bool bypassDedup = false) = 0;
};

} // namespace tovrin
