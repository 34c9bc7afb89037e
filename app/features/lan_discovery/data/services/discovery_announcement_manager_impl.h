#pragma once

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json_fwd.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/domain/services/discovery_announcement_manager.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_service.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// Publishes this device's announcement through the mDNS back-end. Updates handed in within 80 ms of
// each other, or while a publish runs, fold into one publish of the newest info; one back-end update
// runs at a time; an info equal to the last one published is not sent again. Before every publish
// the announced pins are made to agree with the pinned-device store, which is the source of truth.
class DiscoveryAnnouncementManagerImpl final : public DiscoveryAnnouncementManager {
public:
    static constexpr std::chrono::milliseconds kDrainDelay{80};

    DiscoveryAnnouncementManagerImpl(std::shared_ptr<LocalDeviceInfoProvider> deviceInfoProvider,
                                     std::shared_ptr<MdnsService> mdnsService,
                                     std::shared_ptr<PinnedDeviceStorage> pinnedDeviceStorage,
                                     std::shared_ptr<Scheduler> scheduler);
    ~DiscoveryAnnouncementManagerImpl() override;

    QCoro::Task<void> announcePresence(LocalDeviceInfo info) override;
    QCoro::Task<FailureOr<Unit>> updateAnnouncement(LocalDeviceInfo info) override;
    QCoro::Task<void> reannounceForNetworkChange(LocalDeviceInfo info) override;

    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> requestedPin,
                                                            bool isActive) override;
    QCoro::Task<void> refreshAnnouncementWithInviteCode(std::optional<QString> code, bool isActive) override;
    QCoro::Task<void> removeProjectFromAnnouncement(QString projectId, bool isActive) override;
    QCoro::Task<void> applyShareCompletionBatch(QString projectId, bool isActive,
                                                std::optional<QString> requestedPin) override;

    std::optional<LocalDeviceInfo> currentInfo() const override;
    void clearCurrentInfo() override;

private:
    // Everything a publish touches. A running drain owns it too, so a publish in flight finishes
    // safely even when the manager is gone before the back-end answers.
    struct State;

    // Publishes the current info changed by `transform` when discovery runs and an info exists;
    // `before` runs first (it tells the device info provider what the new info carries).
    QCoro::Task<void> refreshAnnouncement(std::function<LocalDeviceInfo(const LocalDeviceInfo&)> transform,
                                          bool isActive, Json data, QString message, std::function<void()> before);
    // A folded publish on behalf of a refresh; a failure is logged with `what`, never thrown.
    QCoro::Task<void> publishRefresh(LocalDeviceInfo next, QString what);

    std::shared_ptr<State> m_state;
};

} // namespace tovrin
