#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// What pairing and unpairing mean for this device: the local pin of a project (or the global pin when no
// project is given), the revocation sent to a replaced peer, the per-peer sync counts seeded, restored or
// parked, the automatic sync re-armed or stopped, the paired keep-alive, this device's announcement and
// the pin-change broadcast. One instance lives for the whole run; the paired-devices screen, the incoming
// pair-request listener and a finished join call it from the UI event loop.
//
// Reading or writing the pin and the baseline reset fail the caller; side effects started without
// waiting never do.
class SyncedDevicesOperationHandler {
public:
    virtual ~SyncedDevicesOperationHandler() = default;

    // Pins the device; a previous, different pin is told it was replaced.
    virtual QCoro::Task<void> pairDevice(QString deviceId, std::optional<QString> projectId) = 0;
    // Clears the pin at the user's request and tells the peer.
    virtual QCoro::Task<void> unpairDevice(std::optional<QString> projectId) = 0;
    // Clears a pin found broken at start, without telling the peer.
    virtual QCoro::Task<void> clearPinAndStop(std::optional<QString> projectId) = 0;
    // Clears the pin after the peer ended the pairing itself; `skipBroadcast` keeps the pin change unsent.
    virtual QCoro::Task<void> performAutoUnpair(std::optional<QString> projectId, bool skipBroadcast = false) = 0;
    virtual QCoro::Task<void> toggleAutoSync(bool enabled) = 0;
    // Starts the paired keep-alive when any pin exists.
    virtual QCoro::Task<void> ensurePairedKeepAlive() = 0;
    // Prepares the per-peer counts of a newly paired device; never fails.
    virtual QCoro::Task<void> onDevicePaired(QString deviceId) = 0;
};

} // namespace tovrin
