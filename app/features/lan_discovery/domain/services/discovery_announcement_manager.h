#pragma once

#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The one way this device's announcement reaches the mDNS back-end. Updates are folded and published
// one at a time; before every publish the announced pins are made to agree with the pinned-device
// store. `isActive` is discovery's own flag that it runs, handed in by discovery.
class DiscoveryAnnouncementManager {
public:
    virtual ~DiscoveryAnnouncementManager() = default;

    // Reconciles the pins, makes the info current and starts advertising it. Fails when the back-end
    // refuses.
    virtual QCoro::Task<void> announcePresence(LocalDeviceInfo info) = 0;
    // A folded publish: the info becomes current at once; every caller whose update went out in the
    // same publish gets its outcome ("Failed to update announcement: …" on failure).
    virtual QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) = 0;
    // A forced re-advertisement on the current network, outside the folding queue. Fails to the caller.
    virtual QCoro::Task<void> reannounceForNetworkChange(LocalDeviceInfo info) = 0;

    virtual QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> requestedPin,
                                                                    bool isActive) = 0;
    virtual QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> code, bool isActive) = 0;
    virtual QCoro::Task<void> removeProjectFromAnnouncement(QString projectId, bool isActive) = 0;
    // One combined publish of a newly shared project and the stored pin.
    virtual QCoro::Task<void> applyShareCompletionBatch(QString projectId, bool isActive,
                                                        std::optional<QString> requestedPin) = 0;

    // The newest info handed in; none until discovery first announces and again after it stops.
    virtual std::optional<LocalDeviceInfo> currentInfo() const = 0;
    // Forgets the current info (discovery stopped).
    virtual void clearCurrentInfo() = 0;
};

} // namespace tovrin
